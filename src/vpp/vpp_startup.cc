#include "vpp/vpp_startup.h"

#include <easylogging++.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

#include "common/file_log.h"
#include "platform/named_semaphore.h"
#include "platform/process_list.h"
#include "platform/xdg.h"
#include "vpp/host_text.h"
#include "vpp/senstime_wrapper_win.h"
#include "vpp/vpp_config.h"

namespace qoru {
namespace {

// The arguments were converted into a buffer of this many bytes with its terminator.
constexpr size_t kArgBufferSize = 260;

struct Key {
  const char* name;  // with its '='
  std::string LaunchArguments::*field;
};

// Test order decides which key an argument carries.
const Key kKeys[] = {
    {"sem_read=", &LaunchArguments::sem_read},   {"sem_write=", &LaunchArguments::sem_write},
    {"mapping=", &LaunchArguments::mapping},     {"pipe=", &LaunchArguments::pipe},
    {"sem_start=", &LaunchArguments::sem_start}, {"host_proc_id=", nullptr},
};

// Watches the end signals and a start-up that was asked to end. A signal ends the run as "quit"
// does. A start-up can hang where nothing of ours can interrupt it (a display that stops
// answering inside GLFW); once asked to end, it gets kStartUpEndMs, then the process ends here
// with the start semaphore's last release, so that neither the host nor a dead host's session
// waits for it.
class EndGuard {
 public:
  EndGuard(platform::TerminationSignals* signals, SenstimeWrapperWin* engine,
           platform::NamedSemaphore* start)
      : signals_(signals), engine_(engine), start_(start) {
    if (signals_ != nullptr) thread_ = std::thread(&EndGuard::Run, this);
  }
  ~EndGuard() {
    finishing_ = true;
    if (signals_ != nullptr) signals_->Wake();
    if (thread_.joinable()) thread_.join();
  }
  void StartUpDone() { startup_done_ = true; }

 private:
  void Run() {
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> asked;
    while (!finishing_) {
      // While starting up, look at the engine's stop flag a few times a second.
      int signo = signals_->Wait(startup_done_ ? -1 : 250);
      if (finishing_) return;
      if (signo > 0) {
        engine_->Quit(std::string("Receive ") + platform::TerminationSignalName(signo) +
                      ", quit process.");
      }
      if (startup_done_ || !engine_->stop_requested()) continue;
      if (!asked) asked = Clock::now();
      if (Clock::now() - *asked < std::chrono::milliseconds(kStartUpEndMs)) continue;
      LOG(ERROR) << "Start-up did not end within " << kStartUpEndMs / 1000
                 << " s of the request to end, exit now";
      LOG(INFO) << "Qoru Video PreProcessor Module exit...";
      start_->Release(1, nullptr);
      el::Loggers::flushAll();
      std::_Exit(0);
    }
  }

  platform::TerminationSignals* signals_;
  SenstimeWrapperWin* engine_;
  platform::NamedSemaphore* start_;
  std::atomic<bool> finishing_{false};
  std::atomic<bool> startup_done_{false};
  std::thread thread_;
};

std::string JoinArguments(const std::vector<std::string>& argv) {
  std::string text;
  for (const auto& a : argv) {
    if (!text.empty()) text += ' ';
    text += a;
  }
  return text;
}

}  // namespace

std::string VppLogFileName(const platform::LocalTime& t) {
  char buf[64];
  snprintf(buf, sizeof(buf), "qoru_vpp_%04d-%02d-%02d_%02d-%02d-%02d.log", t.year, t.month, t.day,
           t.hour, t.minute, t.second);
  return buf;
}

std::string InitLog() {
  std::string folder = platform::DataHome() + "/qoru/log/";
  platform::CreateDirectories(folder, nullptr);
  // Two runs started in the same second get a file each.
  std::string wanted = folder + VppLogFileName(platform::NowLocal());
  std::string file = ClaimLogFile(wanted, nullptr);
  if (file.empty()) file = wanted;

  // A program without a console: the file is the record. Our standard output carries only the
  // probe line, and a host may pass its own standard output down.
  LogToFile(file, /*also_stdout=*/false);
  el::Loggers::reconfigureAllLoggers(el::ConfigurationType::Format,
                                     "%datetime|%fbase|%line|%level : %msg");
  LOG(INFO) << "Qoru Video PreProcessor Module start...";
  return file;
}

bool ParseCLI(const std::vector<std::string>& argv, LaunchArguments* args) {
  for (const std::string& arg : argv) {
    const Key* key = nullptr;
    for (const Key& k : kKeys) {
      if (arg.find(k.name) != std::string::npos) {
        key = &k;
        break;
      }
    }
    if (key == nullptr) continue;
    if (arg.empty() || arg.size() + 1 > kArgBufferSize) continue;
    std::string dashed = std::string("--") + key->name;
    size_t at = arg.find(dashed);
    if (at == std::string::npos) continue;
    std::string value = arg.substr(at + dashed.size());
    if (key->field != nullptr) {
      args->*(key->field) = value;
    } else {
      args->host_proc_id = LeadingInt(value.c_str());
    }
  }
  return !args->sem_read.empty() && !args->sem_write.empty() && !args->sem_start.empty() &&
         !args->pipe.empty() && !args->mapping.empty();
}

int RunVpp(const std::vector<std::string>& argv, platform::TerminationSignals* signals) {
  LOG(INFO) << "Qoru Video PreProcessor start";
  if (argv.empty()) {
    LOG(ERROR) << "no CLI";
    return -1;
  }
  LOG(INFO) << "Original CLI:" << LogSafe(JoinArguments(argv));
  LaunchArguments args;
  if (!ParseCLI(argv, &args)) {
    LOG(ERROR) << "Missing one or more command line params";
    return -1;
  }
  LOG(INFO) << "Current process id : " << platform::CurrentProcessId();

  // Opens the host's semaphore as it is; creates it (1 of 1) when the host made none. A failure
  // is not fatal: the releases then do nothing.
  platform::NamedSemaphore start;
  std::string err;
  start.Open(args.sem_start, 1, 1, &err);
  LOG(INFO) << "Create semaphore with [" << LogSafe(args.sem_start)
            << "], handle = " << start.handle();

  auto engine = std::make_unique<SenstimeWrapperWin>();
  auto guard = std::make_unique<EndGuard>(signals, engine.get(), &start);
  bool ready = engine->Initialize(args);
  guard->StartUpDone();
  if (ready) {
    start.Release(1, nullptr);
    engine->Start();
  }
  LOG(INFO) << "Qoru Video PreProcessor Module exit...";
  start.Release(1, nullptr);
  guard.reset();  // before the engine it may call
  engine.reset();
  return 0;
}

}  // namespace qoru
