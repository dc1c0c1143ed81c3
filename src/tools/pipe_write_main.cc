// pipe_write NAME TEXT [--zero] [--wait-ms=N]: writes TEXT in one write to the named pipe NAME
// (as the client or the launcher would), with a terminating zero byte when --zero is given.
// With --wait-ms it tries again until the pipe can be opened or the time is up. Exit code 0 when
// the pipe was opened and every byte written, 1 otherwise. For demos and manual checks.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/usage.h"
#include "platform/named_pipe.h"

int main(int argc, char** argv) {
  const char kUsage[] = "usage: pipe_write NAME TEXT [--zero] [--wait-ms=N]\n";
  if (usage::Asked(argc, argv)) return usage::Help(kUsage);
  if (argc < 3) return usage::Bad(kUsage);
  std::string name = argv[1], text = argv[2];
  int wait_ms = 0;
  for (int i = 3; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--zero") text.push_back('\0');
    if (a.rfind("--wait-ms=", 0) == 0) wait_ms = std::atoi(a.c_str() + 10);
  }
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    bool written = false;
    std::string err;
    if (platform::PipeWrite(name, text, &written, &err)) return written ? 0 : 1;
    if (std::chrono::steady_clock::now() >= end) {
      std::fprintf(stderr, "pipe_write: %s: %s\n", name.c_str(), err.c_str());
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}
