// The product configuration: ProductConfig.xml beside the program (or in its parent folder) and
// the user's interface-language value. One process-wide instance per program; the launcher and
// the updater differ only in how a failed load is reported (see Role).
#ifndef QORU_COMMON_CONFIG_PARSER_H_
#define QORU_COMMON_CONFIG_PARSER_H_

#include <tinyxml2.h>

#include "common/bounded_xml.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// The launcher's launch settings, all empty until read.
struct LaunchConfig {
  std::string shortcut_cn;
  std::string shortcut_en;
  std::string shortcut_new_cn;
  std::string shortcut_new_en;
  std::string ProgName;
  std::string Protocol;
  std::string Pipe;
};

// Limits of a value. A value past its limit would not fit the buffers the formats were defined
// with; it is treated as absent rather than cut, since a cut program, pipe or shortcut name would
// name something else.
constexpr size_t kMaxSettingChars = 259;     // settings and Args items, in code points
constexpr size_t kMaxValueBytes = 511;       // values fetched by GetValue, in bytes
constexpr size_t kMaxClientNameChars = 127;  // the client name under which the language lives
// Larger files are not read (the bounds of every settings file, common/bounded_xml.h).
constexpr size_t kMaxConfigFileBytes = xml::kMaxXmlFileBytes;

class ConfigParser {
 public:
  enum class Role {
    // Load failure: an error box (OK/Cancel, answer ignored); the language is still looked up.
    kLauncher,
    // Log lines "product config path: ..." and, on failure, "Error when load [...] error[N]";
    // a failed load ends construction (the language stays Chinese).
    kUpdater,
  };
  // Shows the launcher's error box (an OK/Cancel box whose answer is ignored); the program
  // supplies it, so the reader itself needs no display and tests need none.
  using ErrorBox = std::function<void(const std::string& text, const std::string& caption)>;

  // Chooses the role of Instance(); call once before the first Instance(). Default: launcher.
  static void SetRole(Role role);
  // The error box of Instance(); call before the first Instance(). Default: none.
  static void SetErrorBox(ErrorBox error_box);
  // The process-wide instance for the running program, built on the first call.
  static ConfigParser& Instance();

  // Builds a reader for a program at exe_path (Instance() passes the running program's path).
  ConfigParser(Role role, const std::string& exe_path, ErrorBox error_box = nullptr);
  // A reader over XML text held in memory, without a file and without the language lookup.
  static std::unique_ptr<ConfigParser> FromText(const std::string& xml);

  ConfigParser(const ConfigParser&) = delete;
  ConfigParser& operator=(const ConfigParser&) = delete;

  bool IsLoaded() const { return loaded_; }
  bool IsChinese() const { return chinese_; }

  // The text of the root's child element of exactly this name. True when *value ends up
  // non-empty; false (and *value untouched) when the file was not loaded, the element is missing,
  // has no text, or its text is longer than kMaxValueBytes.
  bool GetValue(const std::string& name, std::string* value) const;
  // Whether that element is there with some text, of any length.
  bool HasText(const std::string& name) const;
  // Whether the file's bytes (its first 16 MiB) hold `word` anywhere, whether or not the file
  // loaded: what a file that failed to load was meant to say (a setting that must not silently
  // go missing).
  bool FileMentions(const std::string& word) const;

  // Fills *config and appends to *args from the root element, also after a failed load when the
  // root element was complete before the error. False when there is no root element.
  bool ReadLaunchConfig(LaunchConfig* config, std::vector<std::string>* args) const;

  // The file that was (or would have been) loaded.
  const std::string& path() const { return path_; }
  // The name under which the language value was looked up.
  const std::string& client_name() const { return client_name_; }

  // Parses XML text into *doc. On a parse error *doc keeps the root element when it was complete
  // before the error, as a parser that stops at the error would have left it. Text outside the
  // bounds of xml::CheckXmlBounds is refused whole (empty *doc). Returns the parser's error code
  // (XML_SUCCESS on success).
  static tinyxml2::XMLError ParseText(const std::string& xml, tinyxml2::XMLDocument* doc);

 private:
  ConfigParser();
  tinyxml2::XMLError LoadFile(const std::string& path);
  void LookUpLanguage();

  bool loaded_ = false;
  bool chinese_ = true;
  tinyxml2::XMLDocument doc_;
  std::string path_;
  std::string client_name_;
};

#endif  // QORU_COMMON_CONFIG_PARSER_H_
