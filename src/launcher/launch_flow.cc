#include "launcher/launch_flow.h"

#include <cstdint>
#include <filesystem>
#include <system_error>

#include "common/config_parser.h"
#include "common/text_util.h"
#include "launcher/cpplog.h"
#include "launcher/desktop_integration.h"
#include "launcher/pending_update.h"
#include "platform/desktop_windows.h"
#include "platform/exe_path.h"
#include "platform/key_state.h"
#include "platform/message_box.h"
#include "platform/named_pipe.h"
#include "platform/process_control.h"
#include "platform/spawn.h"

namespace {

// Matches the ids that the system's process list gives for `name` (exact, case-sensitive).
std::vector<uint32_t> ProcessesNamed(const std::string& name, bool* listed) {
  std::vector<uint32_t> pids;
  int error_code = 0;
  *listed = platform::FindProcessesByName(name, /*ignore_case=*/false, &pids, &error_code);
  return pids;
}

}  // namespace

void KillProcessesByName(const std::string& name) {
  // At most this many processes are ended in one call.
  constexpr size_t kMaxHandles = 1024;
  bool listed = false;
  std::vector<uint32_t> pids = ProcessesNamed(name, &listed);
  if (!listed) return;
  if (pids.size() > kMaxHandles) pids.resize(kMaxHandles);
  // Raising the debug privilege has no counterpart: a process of another user stays running.
  for (uint32_t pid : pids) platform::EndProcess(pid, nullptr);
}

bool CheckSingleInstance(bool force, const std::string& prog_name, bool end_windowless) {
  bool listed = false;
  std::vector<uint32_t> pids = ProcessesNamed(prog_name, &listed);
  if (listed && !force) {
    for (uint32_t pid : pids) {
      platform::DesktopWindow window;
      platform::WindowSearch found = platform::FindWindowOfProcess(static_cast<int>(pid), &window);
      if (found == platform::WindowSearch::kNotFound && end_windowless) continue;
      // Found, or no display at all: a client that may well have a window is not ended.
      if (found == platform::WindowSearch::kFound) platform::ActivateWindow(window.id);
      bool chinese = ConfigParser::Instance().IsChinese();
      platform::ShowMessageBox(
          chinese ? "\xE6\xA3\x80\xE6\xB5\x8B\xE5\x88\xB0\xE7\xA8\x8B\xE5\xBA\x8F\xE5\xB7\xB2\xE7"
                    "\xBB\x8F\xE5\x9C\xA8\xE8\xBF\x90\xE8\xA1\x8C!"
                  : "Another program is already in progress!",
          chinese ? "\xE6\x8F\x90\xE7\xA4\xBA" : "Prompt", platform::MessageBoxButtons::kOk);
      return false;
    }
  }
  KillProcessesByName(prog_name);
  return true;
}

int RunNeloLaunch(const std::string& command_line_in) {
  std::string command_line = command_line_in;
  bool force = launcher::StripForceRun(&command_line);

  LaunchConfig config;
  std::vector<std::string> args;
  ConfigParser::SetErrorBox([](const std::string& text, const std::string& caption) {
    platform::ShowMessageBox(text, caption, platform::MessageBoxButtons::kOkCancel);
  });
  ConfigParser& parser = ConfigParser::Instance();
  bool config_read = parser.ReadLaunchConfig(&config, &args);

  // A client freshly switched in is being watched: it must not be ended as a windowless leftover
  // while it starts.
  bool watched = launcher::WaitForUpdateWatch(platform::ExecutableDir(), force, config.ProgName);
  bool go_on = CheckSingleInstance(force, config.ProgName, !watched);
  size_t protocol_pos = launcher::FindProtocol(command_line, config.Protocol);

  if (!go_on) {
    if (protocol_pos == std::string::npos) return 0;
    std::string payload = launcher::PayloadOf(command_line, protocol_pos, config.Protocol);
    std::string bytes = payload + '\0';
    // A link cut to fit would be another link: one over the limit is not handed over.
    if (bytes.size() > launcher::kMaxPipePayload) return 1;
    bool written = false;
    if (!platform::PipeWrite("\\\\.\\Pipe\\" + config.Pipe, bytes, &written, nullptr)) return 1;
    return 0;
  }

  WriteRegFun(config.Protocol + "\\shell\\open\\command");

  std::string self = platform::ExecutablePath();
  // Every file of the application is named through this folder, never through the current one:
  // a launcher started elsewhere whose folder cannot be entered must not install, delete or start
  // whatever lies in the folder it was started from.
  std::string app_dir = platform::ExecutableDir();
  std::error_code ec;
  bool have_app_dir = !app_dir.empty() && std::filesystem::is_directory(app_dir, ec);
  // The client expects its folder as the current one; it is also passed to it explicitly below.
  if (have_app_dir) std::filesystem::current_path(app_dir, ec);

  std::string params = launcher::BuildClientParameters(command_line, protocol_pos, config.Protocol);
  NLOG(cpplog::kInfo) << "class path: " << config.ProgName;
  NLOG(cpplog::kInfo) << "par: " << params;

  launcher::UpdateStep update(app_dir);
  if (have_app_dir) {
    update.Run();
    // A version switched in took the folder's path: the old tree is no place to stand in.
    std::filesystem::current_path(app_dir, ec);
  } else {
    NLOG(cpplog::kInfo) << "application folder not reachable: " << app_dir;
  }

  if (config_read) {
    bool chinese = parser.IsChinese();
    const std::string& old_name = chinese ? config.shortcut_cn : config.shortcut_en;
    const std::string& new_name = chinese ? config.shortcut_new_cn : config.shortcut_new_en;
    // The program's stem: ProgName without its four-character extension (a shorter name is
    // kept whole, as for the language lookup).
    const std::string& prog = config.ProgName;
    std::string stem = text::Utf8Length(prog) >= 4 ? text::Utf8DropLast(prog, 4) : prog;
    std::string dir = app_dir;
    if (!dir.empty() && dir.back() == '/') dir.pop_back();
    UpdateDesktopShortcut(old_name, new_name, self, stem, dir + "/" + stem + ".ico", dir);
  }

  if (platform::CtrlAndAltHeld()) params += " IsAdmin";
  if (config_read) launcher::AppendArgs(args, &params);

  // The client is a file name relative to the application folder.
  if (have_app_dir && !config.ProgName.empty()) {
    std::string dir = app_dir;
    if (dir.back() != '/') dir += '/';
    update.StartClient(dir + config.ProgName, params);
  }
  return 0;
}
