/*
 * Turns layout XML into a WindowSpec with tinyxml2. ParseLayout checks the Window root and its
 * attributes, collects Font children, and hands the one other child to ParseControl. ParseControl
 * builds a control from its tag, applies its attributes in order and recurses into the children of
 * containers. Each helper stops at the first problem and writes a message to err. ParseLayout
 * assigns *out only on success.
 */
#include "skinui/layout_xml.h"

#include <tinyxml2.h>

#include <cstdlib>
#include <cstring>

namespace skinui {
namespace {

// Every integer read through ParseInt must lie in [-10000, 10000]; "99999999999" fails as a bad
// value.
constexpr int kMaxCoord = 10000;

bool ParseInt(const char* s, int* out) {
  // Empty text is refused here because strtol would accept it, with end at the start and a value
  // of 0.
  if (!*s) return false;
  char* end = nullptr;
  long v = strtol(s, &end, 10);
  // Trailing characters such as "3px" leave *end non-zero and fail; strtol itself skips leading
  // whitespace.
  if (*end || v < -kMaxCoord || v > kMaxCoord) return false;
  *out = static_cast<int>(v);
  return true;
}

// "a,b" or "a,b,c,d" into ints.
bool ParseInts(const char* s, int* out, int n) {
  std::string text = s;
  size_t start = 0;
  for (int i = 0; i < n; ++i) {
    size_t comma = text.find(',', start);
    // The comma count must match exactly: each of the first n-1 parts ends at a comma and the last
    // must not. For n = 4, both "1,2,3" and "1,2,3,4,5" fail.
    if ((i < n - 1) != (comma != std::string::npos)) return false;
    std::string part =
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    while (!part.empty() && part.front() == ' ') part.erase(0, 1);
    if (!ParseInt(part.c_str(), &out[i])) return false;
    start = comma + 1;
  }
  return true;
}

bool ParseRect(const char* s, Rect* r) {
  int v[4];
  if (!ParseInts(s, v, 4)) return false;
  *r = Rect{v[0], v[1], v[2], v[3]};
  return true;
}

// Only the exact lowercase words are accepted; "yes", "1" or "True" fail.
bool ParseBool(const char* s, bool* out) {
  if (!strcmp(s, "true")) {
    *out = true;
  } else if (!strcmp(s, "false")) {
    *out = false;
  } else {
    return false;
  }
  return true;
}

std::unique_ptr<Control> MakeControl(const char* tag) {
  struct Kind {
    const char* tag;
    ControlKind kind;
  };
  static const Kind kinds[] = {
      {"Control", ControlKind::kControl},
      {"Label", ControlKind::kLabel},
      {"Text", ControlKind::kLabel},
      {"Button", ControlKind::kButton},
      {"Progress", ControlKind::kProgress},
      {"HorizontalLayout", ControlKind::kHorizontal},
      {"VerticalLayout", ControlKind::kVertical},
      {"TabLayout", ControlKind::kTab},
  };
  for (const Kind& k : kinds) {
    if (!strcmp(tag, k.tag)) {
      auto c = std::make_unique<Control>(k.kind);
      // Text gives a kLabel like Label does, but replaces the label default with left-aligned word
      // wrap; attributes applied afterwards can still change it.
      if (!strcmp(tag, "Text")) c->text_style = kAlignLeft | kWordBreak;
      return c;
    }
  }
  // Null here is reported by ParseControl as an unknown control.
  return nullptr;
}

bool ApplyAttribute(Control* c, const char* name, const char* value, std::string* err) {
  bool ok = true;
  bool flag = false;
  // set_style clears one flag group before setting the chosen bits, so a later align or valign
  // replaces an earlier one instead of mixing with it.
  auto set_style = [&](unsigned mask, unsigned bits) {
    c->text_style = (c->text_style & ~mask) | bits;
  };
  if (!strcmp(name, "name")) {
    c->SetName(value);
  } else if (!strcmp(name, "text")) {
    c->SetText(value);
  } else if (!strcmp(name, "width")) {
    // Negative sizes are refused; 0 keeps the size flexible.
    ok = ParseInt(value, &c->fixed_width) && c->fixed_width >= 0;
  } else if (!strcmp(name, "height")) {
    ok = ParseInt(value, &c->fixed_height) && c->fixed_height >= 0;
  } else if (!strcmp(name, "padding")) {
    ok = ParseRect(value, &c->padding);
  } else if (!strcmp(name, "inset")) {
    ok = ParseRect(value, &c->inset);
  } else if (!strcmp(name, "textpadding")) {
    ok = ParseRect(value, &c->text_padding);
  } else if (!strcmp(name, "font")) {
    ok = ParseInt(value, &c->font);
  } else if (!strcmp(name, "textcolor")) {
    ok = ParseColor(value, &c->text_color);
  } else if (!strcmp(name, "bkcolor")) {
    ok = ParseColor(value, &c->bk_color);
  } else if (!strcmp(name, "bkimage")) {
    c->bk_image = value;
  } else if (!strcmp(name, "normalimage")) {
    c->normal_image = value;
  } else if (!strcmp(name, "hotimage")) {
    c->hot_image = value;
  } else if (!strcmp(name, "pushedimage")) {
    c->pushed_image = value;
  } else if (!strcmp(name, "foreimage")) {
    c->fore_image = value;
  } else if (!strcmp(name, "isstretchfore")) {
    ok = ParseBool(value, &c->stretch_fore);
  } else if (!strcmp(name, "min")) {
    ok = ParseInt(value, &c->min_value);
  } else if (!strcmp(name, "max")) {
    ok = ParseInt(value, &c->max_value);
  } else if (!strcmp(name, "value")) {
    ok = ParseInt(value, &c->value);
  } else if (!strcmp(name, "visible")) {
    // Parsed into a local so visibility only changes through SetVisible, and only on a valid
    // value.
    ok = ParseBool(value, &flag);
    if (ok) c->SetVisible(flag);
  } else if (!strcmp(name, "align")) {
    if (!strcmp(value, "left")) {
      set_style(kAlignCenter | kAlignRight, kAlignLeft);
    } else if (!strcmp(value, "center")) {
      set_style(kAlignCenter | kAlignRight, kAlignCenter);
    } else if (!strcmp(value, "right")) {
      set_style(kAlignCenter | kAlignRight, kAlignRight);
    } else {
      ok = false;
    }
  } else if (!strcmp(name, "valign")) {
    if (!strcmp(value, "top")) {
      // Top alignment has no flag of its own (as kAlignLeft is 0), so it only clears both vertical
      // bits.
      set_style(kAlignVCenter | kAlignBottom, 0);
    } else if (!strcmp(value, "vcenter")) {
      set_style(kAlignVCenter | kAlignBottom, kAlignVCenter);
    } else if (!strcmp(value, "bottom")) {
      set_style(kAlignVCenter | kAlignBottom, kAlignBottom);
    } else {
      ok = false;
    }
  } else if (!strcmp(name, "wordbreak")) {
    ok = ParseBool(value, &flag);
    // true sets kWordBreak and clears kSingleLine, false does the reverse, so the two are never
    // both set.
    if (ok) set_style(kWordBreak | kSingleLine, flag ? kWordBreak : kSingleLine);
  } else {
    *err = std::string("unknown attribute ") + name;
    return false;
  }
  // For example, height="3px" gives: bad value of height: "3px".
  if (!ok) *err = std::string("bad value of ") + name + ": \"" + value + "\"";
  return ok;
}

bool ParseControl(const tinyxml2::XMLElement* e, std::unique_ptr<Control>* out, int depth,
                  std::string* err) {
  // Bounds the recursion: an element nested past depth 64 fails, so 200 nested layouts are
  // refused.
  if (depth > 64) {
    *err = "layout nested too deep";
    return false;
  }
  auto c = MakeControl(e->Name());
  if (!c) {
    *err = std::string("unknown control ") + e->Name();
    return false;
  }
  for (const tinyxml2::XMLAttribute* a = e->FirstAttribute(); a; a = a->Next()) {
    if (!ApplyAttribute(c.get(), a->Name(), a->Value(), err)) {
      *err += " (line " + std::to_string(e->GetLineNum()) + ")";
      return false;
    }
  }
  for (const tinyxml2::XMLElement* k = e->FirstChildElement(); k; k = k->NextSiblingElement()) {
    // Checked per child element, so a non-container without child elements passes; tinyxml2's
    // child-element walk skips text nodes.
    if (!c->IsContainer()) {
      *err = std::string(e->Name()) + " cannot hold " + k->Name();
      return false;
    }
    std::unique_ptr<Control> child;
    if (!ParseControl(k, &child, depth + 1, err)) return false;
    c->Add(std::move(child));
  }
  *out = std::move(c);
  return true;
}

bool ParseFont(const tinyxml2::XMLElement* e, FontSpec* f, std::string* err) {
  for (const tinyxml2::XMLAttribute* a = e->FirstAttribute(); a; a = a->Next()) {
    bool ok = true;
    if (!strcmp(a->Name(), "id")) {
      ok = ParseInt(a->Value(), &f->id);
    } else if (!strcmp(a->Name(), "name")) {
      f->family = a->Value();
    } else if (!strcmp(a->Name(), "size")) {
      ok = ParseInt(a->Value(), &f->size) && f->size > 0 && f->size <= 400;
    } else if (!strcmp(a->Name(), "bold")) {
      ok = ParseBool(a->Value(), &f->bold);
    } else {
      *err = std::string("unknown font attribute ") + a->Name();
      return false;
    }
    if (!ok) {
      *err = std::string("bad font ") + a->Name() + ": \"" + a->Value() + "\"";
      return false;
    }
  }
  return true;
}

}  // namespace

bool ParseColor(const std::string& s, uint32_t* out) {
  std::string hex;
  if (s.size() > 1 && s[0] == '#') {
    hex = s.substr(1);
  } else if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    hex = s.substr(2);
  } else {
    return false;
  }
  // Six digits get alpha FF added below and eight keep their own alpha; "#12345" and nine-digit
  // forms fail.
  if (hex.size() != 6 && hex.size() != 8) return false;
  uint32_t v = 0;
  for (char ch : hex) {
    int d;
    if (ch >= '0' && ch <= '9') {
      d = ch - '0';
    } else if (ch >= 'a' && ch <= 'f') {
      d = ch - 'a' + 10;
    } else if (ch >= 'A' && ch <= 'F') {
      d = ch - 'A' + 10;
    } else {
      return false;
    }
    v = v * 16 + d;
  }
  // For example, "#336699" becomes 0xFF336699.
  if (hex.size() == 6) v |= 0xFF000000u;
  *out = v;
  return true;
}

// Linear search by id; on a miss (including -1) it returns the first font, and with no fonts it
// returns a 12-pixel sans-serif with id 0.
FontSpec WindowSpec::Font(int id) const {
  for (const FontSpec& f : fonts) {
    if (f.id == id) return f;
  }
  if (!fonts.empty()) return fonts.front();
  return FontSpec{0, "sans-serif", 12, false};
}

bool WindowSpec::InCaption(int x, int y) const {
  // The right edge is measured in from the window's right side, the bottom is an absolute y. With
  // width 100 and caption 5,0,10,30, x runs over 5..89 and y over 0..29.
  return x >= caption.left && x < width - caption.right && y >= caption.top && y < caption.bottom;
}

bool ParseLayout(const std::string& xml, WindowSpec* out, std::string* err) {
  tinyxml2::XMLDocument doc;
  if (doc.Parse(xml.data(), xml.size()) != tinyxml2::XML_SUCCESS) {
    *err = std::string("layout is not XML: ") + doc.ErrorStr();
    return false;
  }
  const tinyxml2::XMLElement* w = doc.RootElement();
  if (!w || strcmp(w->Name(), "Window")) {
    *err = "layout has no Window element";
    return false;
  }
  WindowSpec spec;
  for (const tinyxml2::XMLAttribute* a = w->FirstAttribute(); a; a = a->Next()) {
    bool ok = true;
    if (!strcmp(a->Name(), "size")) {
      int v[2];
      // Both dimensions must be positive, so "0,5" fails as a bad window size.
      ok = ParseInts(a->Value(), v, 2) && v[0] > 0 && v[1] > 0;
      spec.width = v[0];
      spec.height = v[1];
    } else if (!strcmp(a->Name(), "caption")) {
      ok = ParseRect(a->Value(), &spec.caption);
    } else if (!strcmp(a->Name(), "bktrans")) {
      ok = ParseBool(a->Value(), &spec.transparent);
    } else {
      *err = std::string("unknown window attribute ") + a->Name();
      return false;
    }
    if (!ok) {
      *err = std::string("bad window ") + a->Name() + ": \"" + a->Value() + "\"";
      return false;
    }
  }
  // Catches a Window without a size attribute, since width keeps its default of 0.
  if (spec.width <= 0) {
    *err = "window has no size";
    return false;
  }
  for (const tinyxml2::XMLElement* k = w->FirstChildElement(); k; k = k->NextSiblingElement()) {
    // Font elements may come before or after the root control, and in any number.
    if (!strcmp(k->Name(), "Font")) {
      FontSpec f;
      if (!ParseFont(k, &f, err)) return false;
      spec.fonts.push_back(f);
      continue;
    }
    // Only one non-Font child is allowed; a second one is refused even when the first parsed.
    if (spec.root) {
      *err = "window holds more than one root control";
      return false;
    }
    if (!ParseControl(k, &spec.root, 0, err)) return false;
  }
  if (!spec.root) {
    *err = "window has no controls";
    return false;
  }
  *out = std::move(spec);
  return true;
}

}  // namespace skinui
