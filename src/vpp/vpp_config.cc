#include "vpp/vpp_config.h"

#include <easylogging++.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "common/bounded_xml.h"
#include "platform/confined_tree.h"
#include "vpp/host_text.h"

namespace qoru {

namespace {

using tinyxml2::XMLElement;

// Copies `text` into a record field. Names that do not fit are refused rather than cut: a cut
// file name would point at another file (or none), and a cut display name could collide with a
// neighbour's, so the Item is skipped whole and said so in the log.
bool CopyField(const char* text, char (&field)[kRecordTextSize]) {
  size_t n = strlen(text);
  if (n >= sizeof(field)) return false;
  memcpy(field, text, n + 1);
  return true;
}

void LogTooLong(const char* list, const char* name) {
  LOG(ERROR) << "Skip " << list << " Item with a name or file over " << (kRecordTextSize - 1)
             << " bytes: " << LogSafe(std::string(name).substr(0, kRecordTextSize - 1)) << "...";
}

bool NonEmpty(const char* s) { return s != nullptr && s[0] != '\0'; }

// A File names a file inside its list's folder (vppres/filters, vppres/stickers): a bare name,
// without any folder part, and neither "." nor "..", so that no entry of the settings file can
// reach a file elsewhere.
bool InsideFolder(const char* file) {
  return strchr(file, '/') == nullptr && strcmp(file, ".") != 0 && strcmp(file, "..") != 0;
}

}  // namespace

int LeadingInt(const char* text) {
  if (text == nullptr) return 0;
  char* end = nullptr;
  long long v = strtoll(text, &end, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

VppConfig::VppConfig(const std::string& app_dir) : path_(app_dir + "vppres/VppConfig.xml") {
  Load();
}

bool VppConfig::Load() {
  // Bounded: a hostile file (huge, or elements with masses of attributes) is refused before
  // tinyxml2 parses it; nesting beyond tinyxml2's depth limit is a parse error. Only a regular
  // file is read.
  std::string why;
  int error = xml::LoadBoundedXml(path_, &doc_, {}, &why);
  if (error != tinyxml2::XML_SUCCESS) {
    doc_.Clear();
    printf("Error occurred when load [%s][%d]\n", path_.c_str(), error);
    fflush(stdout);
    // Every writer reloads first: one log line per run of the same failure.
    if (error != last_load_error_) {
      LOG(ERROR) << "Error occurred when load [" << path_ << "][" << error << "]: " << LogSafe(why)
                 << "; effect changes are not saved until the file loads";
    }
    last_load_error_ = error;
    return false;
  }
  if (last_load_error_ != tinyxml2::XML_SUCCESS) LOG(INFO) << "Loaded " << path_ << " again";
  last_load_error_ = tinyxml2::XML_SUCCESS;
  loaded_ = true;
  return true;
}

const XMLElement* VppConfig::ListElement(const char* name) const {
  const XMLElement* root = doc_.FirstChildElement();
  return root ? root->FirstChildElement(name) : nullptr;
}

XMLElement* VppConfig::ListElement(const char* name) {
  XMLElement* root = doc_.FirstChildElement();
  return root ? root->FirstChildElement(name) : nullptr;
}

void VppConfig::ReadBeautifyParams(std::vector<BeautifyParamRecord>* out) const {
  const XMLElement* list = ListElement("st_beautify");
  if (list == nullptr) return;
  for (const XMLElement* item = list->FirstChildElement("Item"); item;
       item = item->NextSiblingElement("Item")) {
    const char* name = item->Attribute("Name");
    const char* text = item->GetText();
    if (!NonEmpty(name) || !NonEmpty(text)) continue;
    BeautifyParamRecord r;
    if (!CopyField(name, r.name)) {
      LogTooLong("st_beautify", name);
      continue;
    }
    r.value = LeadingInt(text);
    out->push_back(r);
  }
}

namespace {

// Filter and sticker Items: Name and File must be non-empty; any Selected attribute selects,
// whatever its value (the writers remove it to unselect). False for an Item to skip.
template <typename Record>
bool ReadFileItem(const XMLElement* item, const char* list, Record* r) {
  const char* name = item->Attribute("Name");
  const char* file = item->Attribute("File");
  if (!NonEmpty(name) || !NonEmpty(file)) return false;
  if (!InsideFolder(file)) {
    LOG(ERROR) << "Skip " << list
               << " Item whose File is not a file name of its folder: " << LogSafe(file);
    return false;
  }
  if (!CopyField(name, r->name) || !CopyField(file, r->file)) {
    LogTooLong(list, strlen(name) >= kRecordTextSize ? name : file);
    return false;
  }
  r->selected = item->Attribute("Selected") != nullptr;
  return true;
}

}  // namespace

void VppConfig::ReadFilters(std::vector<FilterRecord>* out) const {
  const XMLElement* list = ListElement("st_filter");
  if (list == nullptr) return;
  for (const XMLElement* item = list->FirstChildElement("Item"); item;
       item = item->NextSiblingElement("Item")) {
    FilterRecord r;
    if (ReadFileItem(item, "st_filter", &r)) out->push_back(r);
  }
}

void VppConfig::ReadStickers(std::vector<StickerRecord>* out) const {
  const XMLElement* list = ListElement("st_sticker");
  if (list == nullptr) return;
  for (const XMLElement* item = list->FirstChildElement("Item"); item;
       item = item->NextSiblingElement("Item")) {
    StickerRecord r;
    if (!ReadFileItem(item, "st_sticker", &r)) continue;
    r.id = LeadingInt(item->Attribute("ID"));  // missing: 0
    out->push_back(r);
  }
}

void VppConfig::ReadBackgrounds(std::vector<FilterRecord>* out) const {
  const XMLElement* list = ListElement("st_background");
  if (list == nullptr) return;
  for (const XMLElement* item = list->FirstChildElement("Item"); item;
       item = item->NextSiblingElement("Item")) {
    FilterRecord r;
    if (ReadFileItem(item, "st_background", &r)) out->push_back(r);
  }
}

void VppConfig::ReadBackgroundMode(std::string* mode, int* strength) const {
  *mode = "blur";
  *strength = 70;
  const XMLElement* list = ListElement("st_background");
  if (list == nullptr) return;
  const char* m = list->Attribute("Mode");
  if (m != nullptr && strcmp(m, "image") == 0) *mode = "image";
  const char* s = list->Attribute("Strength");
  if (NonEmpty(s)) *strength = std::clamp(LeadingInt(s), 0, 100);
}

void VppConfig::ReadSaveFrame(bool* save_frame, int* save_count) const {
  *save_frame = false;
  *save_count = 0;
  const XMLElement* root = doc_.FirstChildElement();
  if (root == nullptr) return;
  const XMLElement* frame = root->FirstChildElement("SaveFrame");
  bool on = false;
  // A number (non-zero is on) or true/false; anything else, or no text, is off.
  if (frame == nullptr || frame->QueryBoolText(&on) != tinyxml2::XML_SUCCESS || !on) return;
  *save_frame = true;
  const XMLElement* count = root->FirstChildElement("SaveCount");
  if (count == nullptr) return;
  *save_count = count->GetText() ? LeadingInt(count->GetText()) : 100;
}

bool VppConfig::Save() {
  // Written whole under a temporary name and renamed over the file: a signal, a kill or a full
  // disk during the write leaves the previous file, never an empty or half-written one.
  tinyxml2::XMLPrinter printer(nullptr, /*compact=*/false);
  doc_.Print(&printer);
  size_t slash = path_.rfind('/');
  std::string err;
  platform::ConfinedTree folder;
  platform::ReplacingFile file;
  bool ok = folder.Open(path_.substr(0, slash), &err) &&
            folder.BeginFile(path_.substr(slash + 1), 0644, false, &file, &err) &&
            file.Write(printer.CStr(), static_cast<size_t>(printer.CStrSize() - 1), &err) &&
            file.CommitSynced(&err);
  if (!ok) LOG(ERROR) << "Failed to save " << path_ << ": " << LogSafe(err);
  return ok;
}

bool VppConfig::WriteBeautifyValues(const std::vector<BeautifyParamRecord>& values) {
  if (!Load()) return false;
  XMLElement* list = ListElement("st_beautify");
  if (list == nullptr) return false;
  for (XMLElement* item = list->FirstChildElement("Item"); item;
       item = item->NextSiblingElement("Item")) {
    const char* name = item->Attribute("Name");
    if (name == nullptr) continue;  // nothing to compare by: left as it is
    for (const BeautifyParamRecord& r : values) {
      if (strcasecmp(r.name, name) == 0) {
        char text[16];
        snprintf(text, sizeof(text), "%d", r.value);
        item->SetText(text);
        break;
      }
    }
  }
  return Save();
}

bool VppConfig::WriteFilterSelection(const std::string& name) {
  if (!Load()) return false;
  XMLElement* list = ListElement("st_filter");
  if (list == nullptr) return false;
  for (XMLElement* item = list->FirstChildElement("Item"); item;
       item = item->NextSiblingElement("Item")) {
    const char* item_name = item->Attribute("Name");
    // An Item without Name is never the chosen one (the reader skips it), so like every other
    // Item that does not match it loses its Selected mark: one selection stays in the file.
    if (item_name != nullptr && strcasecmp(item_name, name.c_str()) == 0) {
      item->SetAttribute("Selected", "Yes");
    } else {
      item->DeleteAttribute("Selected");
    }
  }
  return Save();
}

bool VppConfig::WriteStickerSelection(int id) {
  if (!Load()) return false;
  XMLElement* list = ListElement("st_sticker");
  if (list == nullptr) return false;
  for (XMLElement* item = list->FirstChildElement("Item"); item;
       item = item->NextSiblingElement("Item")) {
    // An Item without ID compares as id 0, the id the reader gives it, so the selection written
    // is the one read back.
    if (LeadingInt(item->Attribute("ID")) == id) {
      item->SetAttribute("Selected", "Yes");
    } else {
      item->DeleteAttribute("Selected");
    }
  }
  return Save();
}

XMLElement* VppConfig::BackgroundElement() {
  XMLElement* list = ListElement("st_background");
  XMLElement* root = doc_.FirstChildElement();
  if (list == nullptr && root != nullptr) {
    list = doc_.NewElement("st_background");
    XMLElement* before = root->FirstChildElement("SaveFrame");
    if (before != nullptr && before->PreviousSibling() != nullptr) {
      root->InsertAfterChild(before->PreviousSibling(), list);
    } else if (before != nullptr) {
      root->InsertFirstChild(list);
    } else {
      root->InsertEndChild(list);
    }
  }
  return list;
}

bool VppConfig::WriteBackground(const std::string& mode, int strength, const std::string& name) {
  if (!Load()) return false;
  XMLElement* list = BackgroundElement();
  if (list == nullptr) return false;
  list->SetAttribute("Mode", mode.c_str());
  list->SetAttribute("Strength", strength);
  if (!name.empty()) {
    // Only the first Item of that name is marked, the one the command chose and the next start
    // reads (two Items of one name must not both end up selected).
    bool marked = false;
    for (XMLElement* item = list->FirstChildElement("Item"); item;
         item = item->NextSiblingElement("Item")) {
      const char* item_name = item->Attribute("Name");
      if (!marked && item_name != nullptr && name == item_name) {
        item->SetAttribute("Selected", "Yes");
        marked = true;
      } else {
        item->DeleteAttribute("Selected");
      }
    }
  }
  return Save();
}

bool VppConfig::WriteEnabled(const char* element, bool enabled) {
  if (!Load()) return false;
  XMLElement* list =
      strcmp(element, "st_background") == 0 ? BackgroundElement() : ListElement(element);
  if (list == nullptr) return false;
  list->SetAttribute("Enabled", enabled ? "Yes" : "No");
  list->SetAttribute("Modified", "true");
  return Save();
}

}  // namespace qoru
