// The updater's link to the running client: its status pipe, the update command pipe that the
// updater serves, and ending the client before files are replaced.
#ifndef QORU_UPDATER_CLIENT_LINK_H_
#define QORU_UPDATER_CLIENT_LINK_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/named_pipe.h"

// Process id of the first process in the system's process list whose executable file name equals
// `name` (ASCII letters compared without regard to case, other bytes exactly), or 0.
uint32_t FindProcess_ByName(const std::string& name);

namespace tamu {

// Longest full pipe name, "\\.\Pipe\" included, in characters; a longer name reaches no pipe.
constexpr size_t kMaxPipeNameChars = 259;
// One read of the update command pipe takes at most this many bytes.
constexpr size_t kPipeReadMax = 10240;
// How long KillClient waits for the client to disappear.
constexpr int kKillWaitMs = 3000;

// The text of a message read from the update command pipe: its bytes up to the first zero byte,
// or all of them.
inline std::string PageCallText(const std::string& bytes) {
  return bytes.substr(0, bytes.find('\0'));
}

// The value of a product configuration setting, empty when it is missing.
std::string ProductValue(const char* key);

// Writes `message` (no terminator) in one write to the pipe "\\.\Pipe\" + pipe_name. True when
// the pipe could be opened, whether or not the write succeeded.
bool WritePipeBuf(const std::string& pipe_name, const std::string& message);

// The status pipe's name for the product configuration's LaunchName: "LU_" + LaunchName, or empty
// (a name no pipe matches) when LaunchName is missing.
std::string StatusPipeName();

// Ends the client named by ProgName of the product configuration. True when it is not (or no
// longer) running, false when it still runs kKillWaitMs after it was told to end.
bool KillClient();
// The same for a given executable name.
bool KillClientNamed(const std::string& prog_name);

// The update command pipe's server loop (the body of CUpdaterApp::ReadPipeThreadImpl): while
// `stop` is clear, creates an instance of "\\.\Pipe\CU_" + cache_name() (read anew each pass),
// waits for one client, reads once at most kPipeReadMax bytes and hands the text (the bytes up to
// the first zero byte) to on_text when it is not empty. Returns true when it ends: at once when
// an instance cannot be created, or when `stop` is found set after a client connected.
bool ServeUpdatePipe(platform::PipeServer* pipe, const std::atomic<bool>& stop,
                     const std::function<std::string()>& cache_name,
                     const std::function<void(const std::string&)>& on_text);

// The wake-up at disposal, after `stop` was set: while `ended` is false, call the pipe with
// "ExitPipe" and pause kWakeUpPauseMs. A client that connected and never writes holds the
// server in its read where no wake-up reaches it; after kWakeUpRounds rounds the server's wait
// is cancelled instead, so the disposal takes at most about kWakeUpRounds seconds.
constexpr int kWakeUpPauseMs = 1000;
constexpr int kWakeUpRounds = 3;
void WakeUpdatePipe(const std::string& cache_name, const std::atomic<bool>& ended,
                    platform::PipeServer* pipe);

}  // namespace tamu

#endif  // QORU_UPDATER_CLIENT_LINK_H_
