// nelolaunch: the program the user starts (directly, from the desktop shortcut, or through a link
// of the client's URL scheme). It parses its command line and runs the launcher's one pass.
#include <string>
#include <vector>

#include "launcher/cpplog.h"
#include "launcher/launch_flow.h"

int main(int argc, char** argv) {
  cpplog::GlobalLogger();  // the dispatcher exists before anything logs
  std::vector<std::string> args(argv + 1, argv + argc);
  return RunNeloLaunch(launcher::CommandLineFromArgs(args));
}
