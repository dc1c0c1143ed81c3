#include "launcher/desktop_integration.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "common/text_util.h"
#include "launcher/cpplog.h"
#include "launcher/desktop_entry.h"
#include "platform/exe_path.h"
#include "platform/xdg.h"

namespace fs = std::filesystem;

namespace launcher {

bool IsSchemeName(const std::string& s) {
  if (s.empty() || !isalpha(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s) {
    if (!isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

namespace {

bool Fail(std::string* err, const std::string& text) {
  if (err) *err = text;
  return false;
}

unsigned ModeOf(const std::string& path, unsigned fallback) {
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  if (ec || !fs::exists(st)) return fallback;
  return static_cast<unsigned>(st.permissions()) & 0777;
}

// A shortcut file exists when its name could name a file in the desktop folder at all.
bool ShortcutExists(const std::string& desktop, const std::string& name, std::string* path) {
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    return false;
  }
  *path = desktop + "/" + name + ".desktop";
  std::error_code ec;
  return fs::exists(fs::symlink_status(*path, ec));
}

}  // namespace

std::string HandlerExec(const std::string& launcher_path) {
  // %u stays unquoted, as desktop entries require; the marker tells the launcher to quote it.
  return ExecProgram(launcher_path) + " " + ExecArgument(kUrlHandlerMarker) + " %u";
}

bool SetDefaultHandler(const std::string& path, const std::string& mime,
                       const std::string& desktop_id, std::string* err) {
  DesktopEntry list;
  std::error_code ec;
  if (fs::exists(path, ec)) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Fail(err, "cannot read " + path);
    std::stringstream s;
    s << in.rdbuf();
    list.Parse(s.str(), /*lenient=*/true);
  }
  list.Set("Default Applications", mime, desktop_id);
  fs::create_directories(fs::path(path).parent_path(), ec);
  return list.Save(path, ModeOf(path, 0644), err);
}

bool WriteUrlHandler(const std::string& protocol, const std::string& launcher_path,
                     const std::string& data_home, const std::string& config_home,
                     std::string* err) {
  if (!IsSchemeName(protocol)) return Fail(err, "not a URL scheme name: \"" + protocol + "\"");
  if (data_home.empty() || config_home.empty()) return Fail(err, "no XDG data or config folder");
  const std::string id = protocol + "-url-handler.desktop";
  const std::string apps = data_home + "/applications";
  const std::string path = apps + "/" + id;
  const std::string mime = "x-scheme-handler/" + protocol;
  std::error_code ec;
  fs::create_directories(apps, ec);

  // Only the keys that make the handler work are ours; other keys of an existing entry stay.
  DesktopEntry entry;
  if (!entry.Load(path, nullptr)) {
    entry = DesktopEntry();
    entry.Parse(std::string("[") + DesktopEntry::kMainGroup + "]\n");
    entry.Set(DesktopEntry::kMainGroup, "Name", EscapeValue(protocol + " link handler"));
    entry.Set(DesktopEntry::kMainGroup, "NoDisplay", "true");
  }
  const std::string g = DesktopEntry::kMainGroup;
  entry.Set(g, "Type", "Application");
  entry.Set(g, "Exec", HandlerExec(launcher_path));
  entry.Set(g, "MimeType", mime + ";");
  if (!entry.Save(path, ModeOf(path, 0644), err)) return false;
  return SetDefaultHandler(config_home + "/mimeapps.list", mime, id, err);
}

int UpdateDesktopShortcutIn(const std::string& desktop_dir, const std::string& old_name,
                            const std::string& new_name, const std::string& target_path,
                            const std::string& description, const std::string& icon_path,
                            const std::string& work_dir) {
  if (old_name.empty()) return -1;
  if (desktop_dir.empty()) return -2;
  std::string old_path, new_path;
  bool old_exists = ShortcutExists(desktop_dir, old_name, &old_path);
  bool new_exists = !new_name.empty() && ShortcutExists(desktop_dir, new_name, &new_path);
  if (!old_exists && !new_exists) return -3;
  if (!new_name.empty() && new_path.empty()) {
    // A new name that cannot be a file name: refresh in place as with no new name.
    ShortcutExists(desktop_dir, new_name, &new_path);
  }

  const std::string& source = old_exists ? old_path : new_path;
  DesktopEntry link;
  if (!link.Load(source, nullptr)) return 0;
  const std::string g = DesktopEntry::kMainGroup;

  // The program is replaced; the arguments the shortcut carries stay, as a shell link keeps its
  // arguments when its target changes.
  std::string exec, program, rest;
  if (!link.Get(g, "Exec", &exec) || !SplitExec(exec, &program, &rest)) rest.clear();
  link.Set(g, "Type", "Application");
  link.Set(g, "Exec", ExecProgram(target_path) + rest);
  std::error_code ec;
  if (fs::exists(icon_path, ec)) link.Set(g, "Icon", EscapeValue(icon_path));
  link.Set(g, "Path", EscapeValue(work_dir));
  link.Set(g, "Comment", EscapeValue(description));

  const bool to_new = !new_name.empty() && !new_path.empty();
  const std::string& save_path = to_new ? new_path : old_path;
  // The desktop shows an entry's Name (in the user's language when it has one) rather than its
  // file name.
  const std::string shown = EscapeValue(to_new ? new_name : old_name);
  link.Set(g, "Name", shown);
  link.SetLocalized(g, "Name", shown);
  // A link in the desktop folder is replaced by the shortcut, never written through.
  bool saved = link.Save(save_path, ModeOf(source, 0755), nullptr, /*follow_link=*/false);
  if (saved && old_exists && to_new && !text::EqualsIgnoreCase(old_name, new_name)) {
    fs::remove(old_path, ec);
  }
  return 1;
}

}  // namespace launcher

void WriteRegFun(const std::string& subkey) {
  std::string launcher_path = platform::ExecutablePath();
  if (launcher_path.empty()) {
    printf("GetModuleFileName failed w/err 0x%08lx\n", static_cast<unsigned long>(errno));
    return;
  }
  std::string protocol = subkey.substr(0, subkey.find('\\'));
  // No handler can be registered for something that is not a scheme name (an empty Protocol when
  // the configuration could not be read, or one that would name a file elsewhere): nothing is
  // written, as when the key cannot be created.
  if (!launcher::IsSchemeName(protocol)) return;
  std::string err;
  if (!launcher::WriteUrlHandler(protocol, launcher_path, platform::DataHome(),
                                 platform::ConfigHome(), &err)) {
    NLOG(cpplog::kInfo) << "set reg failure: ";
  }
}

int UpdateDesktopShortcut(const std::string& old_name, const std::string& new_name,
                          const std::string& target_path, const std::string& description,
                          const std::string& icon_path, const std::string& work_dir) {
  return launcher::UpdateDesktopShortcutIn(platform::DesktopDir(), old_name, new_name, target_path,
                                           description, icon_path, work_dir);
}
