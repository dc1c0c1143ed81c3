#include "platform/process_spawn.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace platform {
namespace {

// The child's descriptor `fd` (1 or 2) set up as `to` says.
void RouteStream(posix_spawn_file_actions_t* actions, int fd, int to) {
  if (to == kStreamToNull) {
    posix_spawn_file_actions_addopen(actions, fd, "/dev/null", O_WRONLY, 0);
  } else if (to >= 0) {
    // dup2 clears close-on-exec on the copy; the original closes with everything above 2.
    posix_spawn_file_actions_adddup2(actions, to, fd);
  }
}

}  // namespace

int SpawnProgram(const SpawnSpec& spec, int* pid) {
  if (spec.argv.empty() || spec.argv[0].empty()) return ENOENT;
  std::vector<char*> args;
  for (const std::string& a : spec.argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // The outputs first: a descriptor handed in may itself be 0 (our standard input closed).
  RouteStream(&actions, 1, spec.stdout_to);
  RouteStream(&actions, 2, spec.stderr_to);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (spec.pass_fd >= 0) {
    // A descriptor that is 3 already keeps its close-on-exec flag through dup2: move it away
    // first.
    if (spec.pass_fd == 3) {
      posix_spawn_file_actions_adddup2(&actions, 3, 4);
      posix_spawn_file_actions_adddup2(&actions, 4, 3);
    } else {
      posix_spawn_file_actions_adddup2(&actions, spec.pass_fd, 3);
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, 4);
  } else {
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  }
  if (!spec.working_dir.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, spec.working_dir.c_str());
  }
  // A thread of ours may block signals or a handler may be set to ignore one: the child starts
  // with none blocked and every one at its default.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (spec.new_session) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr, flags);

  pid_t child = 0;
  const char* file = spec.program.empty() ? args[0] : spec.program.c_str();
  int rc = posix_spawn(&child, file, &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc == 0 && pid) *pid = child;
  return rc;
}

}  // namespace platform
