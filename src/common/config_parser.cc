#include "common/config_parser.h"

#include <easylogging++.h>

#include <string_view>

#include "common/bounded_xml.h"
#include "common/text_util.h"
#include "platform/exe_path.h"
#include "platform/file_info.h"
#include "platform/language_value.h"

namespace {

ConfigParser::Role g_role = ConfigParser::Role::kLauncher;

constexpr char kConfigName[] = "ProductConfig.xml";

// The box Instance() shows; the program that owns a display sets it (SetErrorBox), so that this
// reader needs no windowing library.
ConfigParser::ErrorBox g_error_box;

// Finds the end of the first top-level element (just past its end tag, or past "/>" for an empty
// one), skipping the declaration, comments, CDATA, DOCTYPE and quoted attribute values. Only a
// guess at where the root ends: the caller lets the XML parser confirm it.
size_t FindRootEnd(std::string_view s) {
  size_t i = 0;
  int depth = 0;
  auto skip_to = [&](size_t from, std::string_view end) -> bool {
    size_t at = s.find(end, from);
    if (at == std::string_view::npos) return false;
    i = at + end.size();
    return true;
  };
  for (;;) {
    size_t lt = s.find('<', i);
    if (lt == std::string_view::npos) return std::string_view::npos;
    std::string_view rest = s.substr(lt);
    bool ok;
    if (rest.starts_with("<?")) {
      ok = skip_to(lt + 2, "?>");
    } else if (rest.starts_with("<!--")) {
      ok = skip_to(lt + 4, "-->");
    } else if (rest.starts_with("<![CDATA[")) {
      ok = skip_to(lt + 9, "]]>");
    } else if (rest.starts_with("<!")) {
      ok = skip_to(lt + 2, ">");
    } else if (rest.starts_with("</")) {
      ok = skip_to(lt + 2, ">");
      if (ok && --depth <= 0) return i;
    } else {
      size_t j = xml::FindStartTagEnd(s, lt);
      if (j == std::string_view::npos) return std::string_view::npos;
      i = j + 1;
      ok = true;
      if (s[j - 1] == '/') {
        if (depth == 0) return i;
      } else {
        ++depth;
      }
    }
    if (!ok) return std::string_view::npos;
  }
}

// The text of an element: its first child node when that node is text.
const char* ElementText(const tinyxml2::XMLElement* e) { return e->GetText(); }

}  // namespace

void ConfigParser::SetRole(Role role) { g_role = role; }

void ConfigParser::SetErrorBox(ErrorBox error_box) { g_error_box = std::move(error_box); }

ConfigParser& ConfigParser::Instance() {
  static ConfigParser instance(g_role, platform::ExecutablePath(), g_error_box);
  return instance;
}

ConfigParser::ConfigParser() : doc_(true, tinyxml2::PRESERVE_WHITESPACE) {}

std::unique_ptr<ConfigParser> ConfigParser::FromText(const std::string& xml) {
  std::unique_ptr<ConfigParser> p(new ConfigParser());
  p->loaded_ = ParseText(xml, &p->doc_) == tinyxml2::XML_SUCCESS;
  return p;
}

ConfigParser::ConfigParser(Role role, const std::string& exe_path, ErrorBox error_box)
    : ConfigParser() {
  const bool updater = role == Role::kUpdater;
  size_t slash = exe_path.rfind('/');
  if (slash == std::string::npos) {
    // Without a folder there is no file to look for.
    if (updater) return;
  } else {
    std::string folder = exe_path.substr(0, slash);
    path_ = folder + "/" + kConfigName;
    if (!platform::Exists(path_)) {
      size_t parent = folder.rfind('/');
      if (parent != std::string::npos) path_ = folder.substr(0, parent) + "/" + kConfigName;
    }
    if (updater) LOG(INFO) << "product config path: " << path_;
    tinyxml2::XMLError err = LoadFile(path_);
    if (err == tinyxml2::XML_SUCCESS) {
      loaded_ = true;
    } else if (updater) {
      LOG(ERROR) << "Error when load [" << path_ << "] error[" << static_cast<int>(err) << "]";
      return;
    } else {
      if (error_box) error_box("启动器加载配置文件失败", "错误");
    }
  }
  LookUpLanguage();
}

tinyxml2::XMLError ConfigParser::LoadFile(const std::string& path) {
  std::string data;
  tinyxml2::XMLError err = xml::ReadXmlFile(path, &data);
  if (err != tinyxml2::XML_SUCCESS) return err;
  return ParseText(data, &doc_);
}

tinyxml2::XMLError ConfigParser::ParseText(const std::string& xml, tinyxml2::XMLDocument* doc) {
  // Text outside the bounds is refused whole: not even a complete root before the fault is kept.
  tinyxml2::XMLError err = xml::CheckXmlBounds(xml);
  if (err != tinyxml2::XML_SUCCESS) {
    doc->Clear();
    return err;
  }
  err = doc->Parse(xml.data(), xml.size());
  if (err == tinyxml2::XML_SUCCESS) return err;
  // tinyxml2 drops the whole tree on an error. Keep what a parser stopping at the error would
  // have kept: the root element, when it is complete before the error.
  size_t end = FindRootEnd(xml);
  if (end != std::string::npos && end < xml.size()) {
    tinyxml2::XMLDocument prefix(true, tinyxml2::PRESERVE_WHITESPACE);
    if (prefix.Parse(xml.data(), end) == tinyxml2::XML_SUCCESS && prefix.RootElement()) {
      prefix.DeepCopy(doc);
    }
  }
  return err;
}

bool ConfigParser::GetValue(const std::string& name, std::string* value) const {
  if (!loaded_) return false;
  const tinyxml2::XMLElement* root = doc_.RootElement();
  if (root == nullptr) return false;
  const tinyxml2::XMLElement* e = root->FirstChildElement(name.c_str());
  if (e == nullptr) return false;
  const char* t = ElementText(e);
  std::string v = t ? t : "";
  if (v.empty() || v.size() > kMaxValueBytes) return false;
  *value = v;
  return true;
}

bool ConfigParser::HasText(const std::string& name) const {
  if (!loaded_) return false;
  const tinyxml2::XMLElement* root = doc_.RootElement();
  const tinyxml2::XMLElement* e = root ? root->FirstChildElement(name.c_str()) : nullptr;
  const char* t = e ? ElementText(e) : nullptr;
  return t != nullptr && *t != '\0';
}

bool ConfigParser::FileMentions(const std::string& word) const {
  // A regular file only (a FIFO in its place must not block), and at most far more than any
  // settings file holds.
  constexpr size_t kScanLimit = 16 * 1024 * 1024;
  std::string data, err;
  if (path_.empty() || word.empty() ||
      !platform::ReadRegularFile(path_, kScanLimit, &data, nullptr, &err))
    return false;
  return data.find(word) != std::string::npos;
}

bool ConfigParser::ReadLaunchConfig(LaunchConfig* config, std::vector<std::string>* args) const {
  const tinyxml2::XMLElement* root = doc_.RootElement();
  if (root == nullptr) return false;
  if (const tinyxml2::XMLElement* list = root->FirstChildElement("Args")) {
    for (const tinyxml2::XMLElement* item = list->FirstChildElement("Item"); item != nullptr;
         item = item->NextSiblingElement("Item")) {
      const char* enabled = item->Attribute("Value");
      if (enabled == nullptr || std::string_view(enabled) != "true") continue;
      const char* name = item->Attribute("Name");
      if (name == nullptr) continue;
      std::string arg = name;
      if (arg.empty() || text::Utf8Length(arg) > kMaxSettingChars) continue;
      args->push_back(arg);
    }
  }
  struct Field {
    const char* name;
    std::string LaunchConfig::*member;
  };
  static const Field kFields[] = {
      {"ProgName", &LaunchConfig::ProgName},
      {"Protocol", &LaunchConfig::Protocol},
      {"Pipe", &LaunchConfig::Pipe},
      {"shortcut_cn", &LaunchConfig::shortcut_cn},
      {"shortcut_en", &LaunchConfig::shortcut_en},
      {"shortcut_new_cn", &LaunchConfig::shortcut_new_cn},
      {"shortcut_new_en", &LaunchConfig::shortcut_new_en},
  };
  for (const tinyxml2::XMLElement* e = root->FirstChildElement(); e != nullptr;
       e = e->NextSiblingElement()) {
    const char* t = ElementText(e);
    if (t == nullptr || *t == '\0' || text::Utf8Length(t) > kMaxSettingChars) continue;
    for (const Field& f : kFields) {
      if (text::EqualsIgnoreCase(e->Name(), f.name)) {
        config->*f.member = t;
        break;
      }
    }
  }
  return true;
}

void ConfigParser::LookUpLanguage() {
  std::string prog;
  GetValue("ProgName", &prog);
  // The client's name is the program file name without its four-character extension.
  size_t len = text::Utf8Length(prog);
  std::string name = len >= 4 ? text::Utf8DropLast(prog, 4) : prog;
  if (text::Utf8Length(name) > kMaxClientNameChars) name.clear();
  client_name_ = name;
  std::string value;
  if (!platform::ReadLanguageValue(name, &value)) return;
  if (text::ContainsIgnoreCase(value, "zh-CN")) {
    chinese_ = true;
  } else if (text::ContainsIgnoreCase(value, "en-US")) {
    chinese_ = false;
  }
}
