#include "platform/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <unistd.h>

extern char** environ;

namespace platform {

std::vector<std::string> SplitCommandLine(std::string_view text) {
  std::vector<std::string> args;
  size_t i = 0;
  auto skip_blanks = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  };
  skip_blanks();
  if (i == text.size()) return args;
  args.emplace_back();
  std::string* cur = &args.back();
  int quotes = 0;      // 0 outside quotes, 1 inside; 2 and 3 are transient counts of a quote run
  size_t slashes = 0;  // backslashes just copied
  while (i < text.size()) {
    char c = text[i];
    if ((c == ' ' || c == '\t') && quotes == 0) {
      slashes = 0;
      skip_blanks();
      if (i < text.size()) {
        args.emplace_back();
        cur = &args.back();
      }
    } else if (c == '\\') {
      cur->push_back(c);
      ++slashes;
      ++i;
    } else if (c == '"') {
      if (slashes % 2 == 0) {
        cur->resize(cur->size() - slashes / 2);
        ++quotes;
      } else {
        cur->resize(cur->size() - slashes / 2 - 1);
        cur->push_back('"');
      }
      ++i;
      slashes = 0;
      // A run of quotes: every third one is a literal quote.
      while (i < text.size() && text[i] == '"') {
        if (++quotes == 3) {
          cur->push_back('"');
          quotes = 0;
        }
        ++i;
      }
      if (quotes == 2) quotes = 0;
    } else {
      cur->push_back(c);
      slashes = 0;
      ++i;
    }
  }
  return args;
}

bool ShellOpen(const std::string& program, std::string_view params, const std::string& working_dir,
               int* pid, std::string* err) {
  if (program.empty()) {
    if (err) *err = "no program";
    return false;
  }
  std::string path = program.find('/') == std::string::npos ? "./" + program : program;
  std::vector<std::string> args = SplitCommandLine(params);
  std::vector<char*> argv;
  argv.push_back(path.data());
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // Standard streams from /dev/null; everything above them closed, whatever its close-on-exec
  // flag says.
  for (int fd = 0; fd < 3; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t child = 0;
  int rc = posix_spawn(&child, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    if (err) *err = "start " + path + ": " + strerror(rc);
    return false;
  }
  if (pid) *pid = child;
  return true;
}

}  // namespace platform
