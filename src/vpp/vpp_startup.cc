#include "vpp/vpp_startup.h"

#include <easylogging++.h>
#include <stdio.h>
#include <stdlib.h>

#include <climits>
#include <cstring>
#include <memory>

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

int RunVpp(const std::vector<std::string>& argv) {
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
  if (engine->Initialize(args)) {
    start.Release(1, nullptr);
    engine->Start();
  }
  LOG(INFO) << "Qoru Video PreProcessor Module exit...";
  start.Release(1, nullptr);
  engine.reset();
  return 0;
}

}  // namespace qoru
