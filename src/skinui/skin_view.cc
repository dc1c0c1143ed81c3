/*
 * Loads a layout and its pictures from a zip archive, paints the control tree with cairo and
 * pango, and turns pointer input into hover, press and click state. Load parses the layout,
 * decodes each picture named by the controls once into images_, and then lays the tree out. Paint
 * and HitButton each lay the tree out again first, so visibility, tab selection or size changes
 * made between calls take effect with no extra step. hot_ and pushed_ are set by the pointer
 * methods and read by painting to pick a button's picture. The view owns the decoded surfaces and
 * destroys them with itself.
 */
#include "skinui/skin_view.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cstring>

#include "skinui/layout.h"

namespace skinui {
namespace {

// Read cursor for cairo's PNG stream callback: the encoded bytes and how many have already been
// handed out.
struct PngSource {
  const std::string* data;
  size_t pos;
};

// A read asking for more than remains fails instead of returning part of a buffer. cairo then puts
// the surface in an error state, which Load checks.
cairo_status_t ReadPng(void* closure, unsigned char* buf, unsigned int len) {
  auto* src = static_cast<PngSource*>(closure);
  if (src->data->size() - src->pos < len) return CAIRO_STATUS_READ_ERROR;
  memcpy(buf, src->data->data() + src->pos, len);
  src->pos += len;
  return CAIRO_STATUS_SUCCESS;
}

// Splits 0xAARRGGBB into cairo's 0..1 channels; e.g. 0x80FF0000 gives red 1.0 and alpha 128/255 ≈
// 0.50.
void SetColor(cairo_t* cr, uint32_t argb) {
  cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0,
                        (argb & 0xFF) / 255.0, ((argb >> 24) & 0xFF) / 255.0);
}

// Depth-first, parent before children. A name used in several slots or controls is pushed once per
// use; Load skips the repeats.
void CollectImages(const Control* c, std::vector<std::string>* out) {
  for (const std::string* s :
       {&c->bk_image, &c->normal_image, &c->hot_image, &c->pushed_image, &c->fore_image}) {
    if (!s->empty()) out->push_back(*s);
  }
  for (const auto& k : c->children()) CollectImages(k.get(), out);
}

}  // namespace

std::string FontFamilies(const std::string& family) {
  std::string list = family;
  // Layouts made for Windows name its Chinese UI font; most Linux desktops lack it, and
  // fontconfig would otherwise pick a Latin font and patch in Chinese glyphs from elsewhere.
  if (family == "微软雅黑" || family == "Microsoft YaHei") {
    list += ",Microsoft YaHei,WenQuanYi Micro Hei,Noto Sans CJK SC";
  }
  // The comma is added only after a non-empty list, so an empty family gives just "sans-serif",
  // and "Serif" gives "Serif,sans-serif".
  if (!list.empty()) list += ",";
  return list + "sans-serif";
}

// Null entries stand for pictures that could not be read or decoded, so only real surfaces are
// destroyed.
SkinView::~SkinView() {
  for (auto& [name, s] : images_) {
    if (s) cairo_surface_destroy(s);
  }
}

bool SkinView::Load(const ZipArchive& archive, const std::string& folder,
                    const std::string& layout_file, std::string* err) {
  std::string xml;
  if (!archive.Read(folder + layout_file, &xml, err)) return false;
  // The parse error is prefixed with the layout's file name so the caller can tell which file
  // failed.
  if (!ParseLayout(xml, &spec_, err)) {
    *err = layout_file + ": " + *err;
    return false;
  }
  std::vector<std::string> names;
  CollectImages(spec_.root.get(), &names);
  for (const std::string& name : names) {
    // Each distinct name is read and decoded only once, however many controls use it.
    if (images_.count(name)) continue;
    std::string bytes, ignored;
    cairo_surface_t* s = nullptr;
    // The read error of a picture goes into `ignored`. A picture that cannot be read or decoded is
    // stored as null and listed, and it never fails the load.
    if (archive.Read(folder + name, &bytes, &ignored)) {
      PngSource src{&bytes, 0};
      s = cairo_image_surface_create_from_png_stream(ReadPng, &src);
      // cairo reports bad PNG data through the surface's status rather than by returning null, so
      // the surface is checked and then released.
      if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        s = nullptr;
      }
    }
    if (!s) missing_.push_back(name);
    // Null is stored as well, so the name counts as seen and Image returns null for it.
    images_[name] = s;
  }
  Layout();
  return true;
}

void SkinView::Layout() {
  // The root gets the whole window rectangle, starting at the origin.
  if (root()) LayoutTree(root(), Rect{0, 0, spec_.width, spec_.height});
}

cairo_surface_t* SkinView::Image(const std::string& name) {
  auto it = images_.find(name);
  return it == images_.end() ? nullptr : it->second;
}

void SkinView::Paint(cairo_t* cr) {
  Layout();
  if (root()) PaintControl(cr, root());
}

cairo_surface_t* SkinView::Render() {
  // The surface has the layout's window size. The caller must destroy it, as RenderPng does.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, spec_.width, spec_.height);
  cairo_t* cr = cairo_create(s);
  Paint(cr);
  cairo_destroy(cr);
  // Flushing makes the pixel data ready for direct memory reads, which the tests rely on.
  cairo_surface_flush(s);
  return s;
}

bool SkinView::RenderPng(const std::string& path, std::string* err) {
  cairo_surface_t* s = Render();
  cairo_status_t st = cairo_surface_write_to_png(s, path.c_str());
  cairo_surface_destroy(s);
  if (st != CAIRO_STATUS_SUCCESS) {
    *err = "cannot write " + path + ": " + cairo_status_to_string(st);
    return false;
  }
  return true;
}

void SkinView::PaintImage(cairo_t* cr, const std::string& name, const Rect& dest,
                          const Rect* clip) {
  cairo_surface_t* img = name.empty() ? nullptr : Image(name);
  // An empty name, an unknown or missing picture, or an empty destination draws nothing.
  if (!img || dest.Width() <= 0 || dest.Height() <= 0) return;
  int iw = cairo_image_surface_get_width(img), ih = cairo_image_surface_get_height(img);
  if (iw <= 0 || ih <= 0) return;
  cairo_save(cr);
  if (clip) {
    cairo_rectangle(cr, clip->left, clip->top, clip->Width(), clip->Height());
    // The optional clip lets the progress bar uncover only its filled part of a larger picture.
    cairo_clip(cr);
  }
  cairo_translate(cr, dest.left, dest.top);
  // Maps the whole picture onto dest; e.g. a 10x10 picture into a 20x20 rect is scaled by 2 each
  // way.
  cairo_scale(cr, static_cast<double>(dest.Width()) / iw, static_cast<double>(dest.Height()) / ih);
  cairo_set_source_surface(cr, img, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  // PAD extends the edge pixels, so filtering at a scaled picture's border does not blend in
  // transparency.
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_rectangle(cr, 0, 0, iw, ih);
  cairo_fill(cr);
  cairo_restore(cr);
}

void SkinView::PaintText(cairo_t* cr, Control* c) {
  if (c->text().empty()) return;
  const Rect& p = c->pos();
  // The text rect is the control's rect shrunk by its text padding; e.g. left 0, right 100 with
  // padding 20 on each side gives 20..80.
  Rect r{p.left + c->text_padding.left, p.top + c->text_padding.top,
         p.right - c->text_padding.right, p.bottom - c->text_padding.bottom};
  if (r.Width() <= 0 || r.Height() <= 0) return;
  FontSpec f = spec_.Font(c->font);
  PangoFontDescription* fd = pango_font_description_new();
  pango_font_description_set_family(fd, FontFamilies(f.family).c_str());
  // The font size is taken as pixels, converted to pango units.
  pango_font_description_set_absolute_size(fd, f.size * PANGO_SCALE);
  pango_font_description_set_weight(fd, f.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  pango_layout_set_font_description(layout, fd);
  pango_layout_set_text(layout, c->text().c_str(), -1);
  bool wrap = (c->text_style & kWordBreak) && !(c->text_style & kSingleLine);
  PangoAlignment align = (c->text_style & kAlignCenter)  ? PANGO_ALIGN_CENTER
                         : (c->text_style & kAlignRight) ? PANGO_ALIGN_RIGHT
                                                         : PANGO_ALIGN_LEFT;
  int x = r.left;
  if (wrap) {
    pango_layout_set_width(layout, r.Width() * PANGO_SCALE);
    pango_layout_set_wrap(layout,
                          (c->text_style & kEditControl) ? PANGO_WRAP_WORD_CHAR : PANGO_WRAP_WORD);
    pango_layout_set_alignment(layout, align);
    // Text that does not fit the control ends in an ellipsis instead of running past it.
    pango_layout_set_height(layout, r.Height() * PANGO_SCALE);
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  } else {
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    int tw, th;
    // Measures the text at its natural width to choose between ellipsizing and aligning it by
    // hand.
    pango_layout_get_pixel_size(layout, &tw, &th);
    if (tw > r.Width()) {
      // Too long for its place: keep the beginning and end it with an ellipsis, rather than
      // showing a middle part cut on both sides.
      pango_layout_set_width(layout, r.Width() * PANGO_SCALE);
      pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    } else if (align == PANGO_ALIGN_CENTER) {
      // E.g. a rect from 0 to 200 and text 40 wide gives x = 80.
      x = r.left + (r.Width() - tw) / 2;
    } else if (align == PANGO_ALIGN_RIGHT) {
      x = r.right - tw;
    }
  }
  // Measured again because the width limit or ellipsis may have changed the layout's size, and the
  // height is needed for vertical placement.
  int tw, th;
  pango_layout_get_pixel_size(layout, &tw, &th);
  int y = r.top;
  if (c->text_style & kAlignVCenter) y = r.top + (r.Height() - th) / 2;
  // Bottom is applied after vertical centring, so it wins when both flags are set.
  if (c->text_style & kAlignBottom) y = r.bottom - th;
  cairo_save(cr);
  // The clip is the control's full rect, not the padded one, so ascenders and descenders may reach
  // into the padding but never past the control.
  cairo_rectangle(cr, p.left, p.top, p.Width(), p.Height());
  cairo_clip(cr);
  SetColor(cr, c->text_color);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
  g_object_unref(layout);
  pango_font_description_free(fd);
}

void SkinView::PaintControl(cairo_t* cr, Control* c) {
  if (!c->visible()) return;
  const Rect& p = c->pos();
  // A zero alpha byte skips the background fill entirely.
  if (c->bk_color >> 24) {
    SetColor(cr, c->bk_color);
    cairo_rectangle(cr, p.left, p.top, p.Width(), p.Height());
    cairo_fill(cr);
  }
  PaintImage(cr, c->bk_image, p, nullptr);
  switch (c->kind()) {
    case ControlKind::kButton: {
      const std::string* img = &c->normal_image;
      // The pushed picture shows only while the pressed button is also the hot one. A state with
      // no picture falls back to the normal picture.
      if (c == pushed_ && c == hot_ && !c->pushed_image.empty()) {
        img = &c->pushed_image;
      } else if (c == hot_ && !c->hot_image.empty()) {
        img = &c->hot_image;
      }
      PaintImage(cr, *img, p, nullptr);
      PaintText(cr, c);
      break;
    }
    case ControlKind::kProgress: {
      // Fill width is width × (clamped value − min) / range; e.g. width 100, range 0..100, value
      // 50 gives 50. The 64-bit product keeps width × value from overflowing. A range of zero or
      // less draws no fill.
      int range = c->max_value - c->min_value;
      int v = std::clamp(c->value, c->min_value, c->max_value) - c->min_value;
      int w = range > 0 ? static_cast<int>(static_cast<int64_t>(p.Width()) * v / range) : 0;
      Rect part{p.left, p.top, p.left + w, p.bottom};
      if (w > 0) {
        // A foreground that is not stretched keeps its full size and is uncovered as the value
        // grows; a stretched one is squeezed into the filled part.
        PaintImage(cr, c->fore_image, c->stretch_fore ? part : p, &part);
      }
      PaintText(cr, c);
      break;
    }
    case ControlKind::kTab: {
      // Only the selected page is painted. A selection out of range paints no page.
      int i = c->selected();
      if (i >= 0 && i < static_cast<int>(c->children().size())) {
        PaintControl(cr, c->children()[i].get());
      }
      break;
    }
    case ControlKind::kHorizontal:
    case ControlKind::kVertical:
      for (auto& k : c->children()) PaintControl(cr, k.get());
      break;
    // Other kinds get background, picture and text only; their children are not painted.
    default:
      PaintText(cr, c);
      break;
  }
}

// The first visible button in child order wins. A button's own children are never searched, and
// hidden controls and unselected tab pages hide everything inside them.
Control* SkinView::HitIn(Control* c, int x, int y) {
  if (!c->visible() || !c->pos().Contains(x, y)) return nullptr;
  if (c->kind() == ControlKind::kButton) return c;
  if (c->kind() == ControlKind::kTab) {
    int i = c->selected();
    if (i < 0 || i >= static_cast<int>(c->children().size())) return nullptr;
    return HitIn(c->children()[i].get(), x, y);
  }
  for (auto& k : c->children()) {
    if (Control* hit = HitIn(k.get(), x, y)) return hit;
  }
  return nullptr;
}

Control* SkinView::HitButton(int x, int y) {
  // Laying out first makes a tab switch or visibility change since the last paint count for the
  // hit test.
  Layout();
  return root() ? HitIn(root(), x, y) : nullptr;
}

void SkinView::PointerMove(int x, int y) {
  Control* hit = HitButton(x, y);
  // While a button is held, only that button lights up.
  hot_ = (pushed_ && hit != pushed_) ? nullptr : hit;
}

void SkinView::PointerLeave() { hot_ = nullptr; }

bool SkinView::PointerDown(int x, int y) {
  Control* hit = HitButton(x, y);
  if (hit) {
    // Returns false so the window does not start a move when the press lands on a button.
    pushed_ = hot_ = hit;
    return false;
  }
  return spec_.InCaption(x, y);
}

void SkinView::PointerUp(int x, int y) {
  Control* was = pushed_;
  // pushed_ is cleared before the hit test, so hot_ follows the pointer again right away.
  pushed_ = nullptr;
  Control* hit = HitButton(x, y);
  hot_ = hit;
  // A click needs press and release on the same button, and the button must still be shown
  // (a page may have changed under the pointer between the two).
  if (was && hit == was && on_notify) on_notify(TNotifyUI{"click", was});
}

}  // namespace skinui
