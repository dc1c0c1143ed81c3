#include "updater/client_link.h"

#include <chrono>
#include <thread>
#include <vector>

#include <easylogging++.h>

#include "common/config_parser.h"
#include "common/text_util.h"
#include "platform/process_control.h"

uint32_t FindProcess_ByName(const std::string& name) {
  std::vector<uint32_t> pids;
  int error_code = 0;
  if (!platform::FindProcessesByName(name, /*ignore_case=*/true, &pids, &error_code)) {
    LOG(ERROR) << "process32 first error, error[" << error_code << "]";
    return 0;
  }
  return pids.empty() ? 0 : pids.front();
}

namespace tamu {
namespace {

const char kPipePrefix[] = "\\\\.\\Pipe\\";

size_t Utf16Units(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) == 0x80) continue;
    n += c >= 0xF0 ? 2 : 1;  // four-byte sequences need a surrogate pair
  }
  return n;
}

// The suffix of the update command pipe: CacheName, or nothing when the name with its terminator
// would need more than 512 UTF-16 units.
std::string CachePipeName(const std::string& cache_name) {
  return std::string(kPipePrefix) + "CU_" + (Utf16Units(cache_name) + 1 > 512 ? "" : cache_name);
}

}  // namespace

std::string ProductValue(const char* key) {
  std::string value;
  ConfigParser::Instance().GetValue(key, &value);
  return value;
}

// Without a LaunchName the name is empty: "\\.\Pipe\" alone, which no pipe matches.
std::string StatusPipeName() {
  std::string launch = ProductValue("LaunchName");
  return launch.empty() ? "" : "LU_" + launch;
}

bool KillClient() { return KillClientNamed(ProductValue("ProgName")); }

bool WritePipeBuf(const std::string& pipe_name, const std::string& message) {
  std::string full = kPipePrefix + pipe_name;
  LOG(INFO) << "pass message to the pipe. name[" << full << "]";
  // A name that does not fit would be cut to the name of another pipe: it reaches none.
  std::string err;
  if (text::Utf8Length(full) > kMaxPipeNameChars ||
      !platform::PipeWrite(full, message, nullptr, &err)) {
    LOG(INFO) << "pipe not exist.";
    return false;
  }
  return true;
}

bool KillClientNamed(const std::string& prog_name) {
  uint32_t pid = FindProcess_ByName(prog_name);
  if (pid == 0) {
    LOG(INFO) << "nelo client is not running";
    return true;
  }
  std::string err;
  if (!platform::EndProcess(pid, &err)) return FindProcess_ByName(prog_name) == 0;
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(kKillWaitMs)) {
      LOG(INFO) << "kill nelo client failed.";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (FindProcess_ByName(prog_name) == 0) break;
  }
  LOG(INFO) << "kill nelo client success.";
  return true;
}

bool ServeUpdatePipe(platform::PipeServer* pipe, const std::atomic<bool>& stop,
                     const std::function<std::string()>& cache_name,
                     const std::function<void(const std::string&)>& on_text) {
  while (!stop) {
    pipe->Close();
    std::string err;
    if (!pipe->Create(CachePipeName(cache_name()), platform::PipeMode::kByte, &err)) break;
    if (!pipe->Connect(&err)) continue;
    if (stop) break;  // the wake-up: nothing is read
    std::string data;
    if (!pipe->Read(kPipeReadMax, &data, &err)) continue;
    std::string text = PageCallText(data);
    LOG(INFO) << "read pipe buffer: " << text;
    if (!text.empty()) on_text(text);
  }
  pipe->Close();
  return true;
}

void WakeUpdatePipe(const std::string& cache_name, const std::atomic<bool>& ended,
                    platform::PipeServer* pipe) {
  std::string name = CachePipeName(cache_name);
  for (int round = 0; !ended; ++round) {
    if (round == kWakeUpRounds) {
      // Held by a client that never writes: end the server's wait instead.
      pipe->Cancel();
      for (int i = 0; i < 500 && !ended; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      return;
    }
    std::string reply, err;
    platform::PipeCall(name, "ExitPipe", 512, kWakeUpPauseMs, &reply, &err);
    std::this_thread::sleep_for(std::chrono::milliseconds(kWakeUpPauseMs));
  }
}

}  // namespace tamu
