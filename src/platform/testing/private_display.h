// Test helper: an Xvfb server of the test's own, so that windows, focus and held keys of tests
// running in parallel never meet. The server picks a free display number (-displayfd).
#ifndef QORU_PLATFORM_TESTING_PRIVATE_DISPLAY_H_
#define QORU_PLATFORM_TESTING_PRIVATE_DISPLAY_H_

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace platformtest {

class PrivateDisplay {
 public:
  PrivateDisplay() = default;
  // Starts at once with a screen of `screen` ("WxHxD"); display() is empty when it could not.
  explicit PrivateDisplay(const std::string& screen) { Start(&display_, screen); }
  ~PrivateDisplay() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;

  static bool Available() { return access("/usr/bin/Xvfb", X_OK) == 0; }

  // Starts the server; *name (":N") once it accepts connections.
  bool Start(std::string* name, const std::string& screen = "800x600x24") {
    int fds[2];
    if (pipe(fds) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> argv = {"/usr/bin/Xvfb", "-displayfd", "3",  "-screen", "0",
                                     screen,          "-nolisten",  "tcp"};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    int rc = posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (rc != 0) {
      pid_ = 0;
      close(fds[0]);
      return false;
    }
    std::string number;
    pollfd p = {fds[0], POLLIN, 0};
    while (number.find('\n') == std::string::npos && poll(&p, 1, 10000) > 0) {
      char buf[16];
      ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) return false;
    *name = ":" + number.substr(0, number.find('\n'));
    return true;
  }
  // The display the constructor started (":N"), or empty.
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = 0;
  std::string display_;
};

}  // namespace platformtest

#endif  // QORU_PLATFORM_TESTING_PRIVATE_DISPLAY_H_
