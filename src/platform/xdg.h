// The XDG base folders that stand in for the Windows special folders.
#ifndef QORU_PLATFORM_XDG_H_
#define QORU_PLATFORM_XDG_H_

#include <string>

namespace platform {

// The user's home: $HOME, else the password database entry; empty when neither is known.
std::string HomeDir();

// $XDG_DATA_HOME, default ~/.local/share (the local application-data folder). No trailing '/'.
std::string DataHome();

// $XDG_CONFIG_HOME, default ~/.config. No trailing '/'.
std::string ConfigHome();

// $XDG_RUNTIME_DIR, or /tmp/runtime-<uid> when unset; created with mode 0700 when missing.
// No trailing '/'. Empty when the /tmp fallback exists but is not a folder owned by this user
// (then no pipe or mutex can be made there).
std::string RuntimeDir();

// XDG_DESKTOP_DIR from $XDG_CONFIG_HOME/user-dirs.dirs, default ~/Desktop. No trailing '/'.
std::string DesktopDir();

}  // namespace platform

#endif  // QORU_PLATFORM_XDG_H_
