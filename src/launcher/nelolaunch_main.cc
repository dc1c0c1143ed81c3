// nelolaunch: the program the user starts (directly, from the desktop shortcut, or through a link
// of the client's URL scheme). It parses its command line and runs the launcher's one pass.
#include <string>
#include <vector>

#include "launcher/cpplog.h"
#include "launcher/launch_flow.h"
#include "launcher/pending_update.h"

int main(int argc, char** argv) {
  cpplog::GlobalLogger();  // the dispatcher exists before anything logs
  std::vector<std::string> args(argv + 1, argv + argc);
  // The detached watcher a launcher starts after switching a new version in.
  if (!args.empty() && args[0] == "--update-watch") {
    return launcher::RunUpdateWatch(std::vector<std::string>(args.begin() + 1, args.end()));
  }
  return RunNeloLaunch(launcher::CommandLineFromArgs(args));
}
