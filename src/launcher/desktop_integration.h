// Keeping the desktop pointed at the launcher: the URL scheme handler for the client's links and
// the client's shortcut on the user's desktop.
//
// The scheme handler is a desktop entry $XDG_DATA_HOME/applications/<Protocol>-url-handler.desktop
// for x-scheme-handler/<Protocol>, whose Exec line starts the launcher with kUrlHandlerMarker and
// the link, made the default in $XDG_CONFIG_HOME/mimeapps.list. The shortcut is the desktop entry
// <name>.desktop in the desktop folder; it is refreshed and renamed, never created from scratch.
#ifndef QORU_LAUNCHER_DESKTOP_INTEGRATION_H_
#define QORU_LAUNCHER_DESKTOP_INTEGRATION_H_

#include <string>

namespace launcher {

// The argument that marks a start through the scheme handler: the link follows it, and the
// launcher quotes it as the Windows shell quotes "%1".
constexpr const char kUrlHandlerMarker[] = "--url-handler";

// RFC 3986: a letter, then letters, digits, '+', '-' and '.'. Anything else cannot be a scheme and
// would not make a safe file name either.
bool IsSchemeName(const std::string& s);

// The Exec value of the handler entry for the launcher at `launcher_path`: the launcher (through
// /bin/sh when its path holds a '%', see ExecProgram), the marker and %u.
std::string HandlerExec(const std::string& launcher_path);

// Writes the handler entry for `protocol` and makes it the default for its scheme. False (with
// the reason) when the protocol is not a valid scheme name or a file cannot be written.
bool WriteUrlHandler(const std::string& protocol, const std::string& launcher_path,
                     const std::string& data_home, const std::string& config_home,
                     std::string* err);

// Sets `mime`'s default in the mimeapps.list at `path` to `desktop_id`, keeping every other line.
bool SetDefaultHandler(const std::string& path, const std::string& mime,
                       const std::string& desktop_id, std::string* err);

// UpdateDesktopShortcut for an explicit desktop folder (empty: none can be found).
int UpdateDesktopShortcutIn(const std::string& desktop_dir, const std::string& old_name,
                            const std::string& new_name, const std::string& target_path,
                            const std::string& description, const std::string& icon_path,
                            const std::string& work_dir);

}  // namespace launcher

// Registers the launcher as the handler of the URL scheme named by `subkey` (the scheme, then
// "\shell\open\command"). Logs "set reg failure: " when the handler cannot be written.
void WriteRegFun(const std::string& subkey);

// Refreshes the client's desktop shortcut: -1 no old name, -2 no desktop folder, -3 neither the
// old nor the new shortcut exists, 0 the shortcut cannot be loaded, 1 refreshed (saved or not).
int UpdateDesktopShortcut(const std::string& old_name, const std::string& new_name,
                          const std::string& target_path, const std::string& description,
                          const std::string& icon_path, const std::string& work_dir);

#endif  // QORU_LAUNCHER_DESKTOP_INTEGRATION_H_
