// qoru_vpp: the video pre-processor a client starts while its camera runs (see docs/vpp.md).
#include <easylogging++.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/stdio_guard.h"
#include "platform/termination_signals.h"
#include "vpp/background_loader.h"
#include "vpp/vpp_startup.h"

int main(int argc, char** argv) {
  // Before any thread starts, so that every thread blocks them: SIGTERM, SIGINT and SIGHUP end
  // the run in order instead of at once.
  platform::TerminationSignals signals;
  std::string signals_err, stdio_err;
  bool took_signals = signals.Take(&signals_err);
  // A client that passes a pipe as our standard output and never reads it must not stall us.
  bool guarded = platform::GuardStandardStreams(&stdio_err);
  qoru::InitLog();
  if (!took_signals) LOG(ERROR) << "End signals end the process at once: " << signals_err;
  if (!guarded) LOG(ERROR) << "Standard output may block: " << stdio_err;
  int code = qoru::RunVpp(std::vector<std::string>(argv + 1, argv + argc),
                          took_signals ? &signals : nullptr);
  el::Loggers::flushAll();
  platform::FinishStandardStreams(500);
  // The end does not wait for a load of the background's model; one that still runs would meet
  // the static destructors of a normal exit (the library's handles, the log, OpenCV).
  if (qoru::BackgroundLoader::AnyRunning()) std::_Exit(code);
  return code;
}
