// The launcher's one pass: hand a link to a running client, or clear leftovers, register the URL
// scheme, install a pending update, refresh the shortcut and start the client.
#ifndef QORU_LAUNCHER_LAUNCH_FLOW_H_
#define QORU_LAUNCHER_LAUNCH_FLOW_H_

#include <string>

#include "launcher/launch_params.h"

// Ends every process whose executable file name is exactly `name` (case-sensitive). Nothing waits
// for them to end.
void KillProcessesByName(const std::string& name);

// True when the launcher is to go on and start the client; false when a running client was found,
// brought to the front and the "already running" box was shown. With `force`, every client
// process is ended. A client process without any top-level window is a leftover and is ended.
// When no display can be reached, windows cannot be seen at all: a running client then counts as
// one with a window (it is not ended), and the box goes to standard error. Without
// `end_windowless` (a freshly updated client is being watched) a client without a window counts
// as one with a window too.
bool CheckSingleInstance(bool force, const std::string& prog_name, bool end_windowless = true);

// The launcher's whole run over its command line; returns the exit code (0, or 1 when the running
// client's pipe cannot be opened or the payload is too long for it).
int RunNeloLaunch(const std::string& command_line);

#endif  // QORU_LAUNCHER_LAUNCH_FLOW_H_
