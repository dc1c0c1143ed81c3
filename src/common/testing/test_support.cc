/*
 * Shared test helpers: file and shell utilities, polling, private temporary trees and XDG folders,
 * readers of the events file, and Child, which forks and execs a program and owns it until killed.
 * Child::Start builds the whole environment and argv before fork, so the child branch only
 * redirects descriptors and calls exec. Running() reaps the child once and caches its status in
 * status_, which Wait, Signal and Kill consult. ReadLine and ReadAll share buffered_ over the
 * piped standard output. PrivateDisplay and ClosedPort build on these to start Xvfb and to hold a
 * bound, never-listening loopback port.
 */
#include "common/testing/test_support.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

extern char** environ;

namespace testsupport {

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const fs::path& p, const std::string& data, bool make_parents) {
  if (make_parents) fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

// The same seed always gives the same bytes; each byte is the low byte of one 64-bit draw.
std::string RandomBytes(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

std::string ShellOutput(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
               std::chrono::milliseconds poll) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    // The condition is tested before the deadline each round, so it gets one last check after the
    // final sleep.
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(poll);
  }
  return true;
}

TempTree::TempTree(const std::string& prefix) {
  // mkdtemp replaces the six X characters in place, which is why the string's own buffer is
  // passed.
  std::string tmpl = (fs::temp_directory_path() / (prefix + ".XXXXXX")).string();
  if (!mkdtemp(tmpl.data())) {
    // Without its own tree a test would write into whatever folder it runs in: stop here.
    std::fprintf(stderr, "TempTree: mkdtemp(%s): %s\n", tmpl.c_str(), std::strerror(errno));
    std::abort();
  }
  path_ = tmpl;
}

TempTree::~TempTree() {
  if (path_.empty()) return;
  std::error_code ec;
  // Read-only files and folders a test left do not stop the clean-up.
  for (auto& e : fs::recursive_directory_iterator(path_, ec)) {
    // Owner permissions are added to every entry so remove_all can enter and delete it; errors
    // collect in ec and are ignored.
    fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

std::map<std::string, std::string> EnvWith(const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> env;
  // Each entry is split at its first '='; entries without one are skipped, and the values in extra
  // then override.
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    size_t eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : extra) env[k] = v;
  return env;
}

Child::~Child() { Kill(); }

Child::Child(Child&& other) noexcept { *this = std::move(other); }

// This object's own child is killed first. The other's state then moves over, and the source is
// left empty (pid 0, no status, no pipe), so its destructor kills nothing.
Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    Kill();
    pid_ = std::exchange(other.pid_, 0);
    status_ = std::exchange(other.status_, -1);
    out_fd_ = std::exchange(other.out_fd_, -1);
    buffered_ = std::move(other.buffered_);
  }
  return *this;
}

bool Child::Start(const std::vector<std::string>& argv, const ChildOptions& o) {
  Kill();
  if (argv.empty()) return false;
  // Everything the child needs is built before fork: after it only async-signal-safe calls.
  std::map<std::string, std::string> env_map = o.empty_env ? o.env : EnvWith(o.env);
  for (const std::string& name : o.unset) env_map.erase(name);
  // Passed on by every program in between: a stand-in client ends when this test process does.
  env_map["QORU_TEST_PID"] = std::to_string(getpid());
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env_map) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  // envp and args point into env_strings and argv_copy, which stay alive in this frame through
  // fork and execve.
  for (std::string& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (std::string& a : argv_copy) args.push_back(a.data());
  args.push_back(nullptr);
  int out_pipe[2] = {-1, -1};
  // Both ends are close-on-exec; the child's dup2 onto descriptor 1 makes a copy without that
  // flag, so only standard output stays open across exec.
  if (o.pipe_stdout && pipe2(out_pipe, O_CLOEXEC) != 0) return false;
  const char* out_path = o.stdout_path.empty() ? "/dev/null" : o.stdout_path.c_str();
  const char* err_path = o.stderr_path.empty() ? "/dev/null" : o.stderr_path.c_str();
  pid_t parent = getpid();

  pid_t pid = fork();
  if (pid < 0) {
    if (out_pipe[0] >= 0) close(out_pipe[0]), close(out_pipe[1]);
    return false;
  }
  if (pid == 0) {
    // A group of its own lets Signal and Kill reach the child and everything it starts through the
    // negative pid.
    setpgid(0, 0);
    // SIGKILL is delivered when the forking thread exits; the check below covers a parent that was
    // already gone.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);  // the test ended before the line above
    // Each pair is copied onto its target; when source and target match, the close-on-exec flag is
    // cleared instead so the descriptor survives exec.
    for (const auto& [from, to] : o.fds) {
      if (from == to) {
        fcntl(to, F_SETFD, 0);
      } else if (dup2(from, to) < 0) {
        _exit(127);
      }
    }
    if (o.pipe_stdout) {
      dup2(out_pipe[1], 1);
    } else {
      int fd = open(out_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd >= 0) dup2(fd, 1);
    }
    if (!o.inherit_stderr) {
      int fd = open(err_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd >= 0) dup2(fd, 2);
    }
    // Standard input is always /dev/null.
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (in >= 0) dup2(in, 0);
    if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0) _exit(127);
    // execve does not search PATH, so argv[0] must be a path to the program.
    execve(args[0], args.data(), envp.data());
    // Said on the child's standard error (async-signal-safe calls only): "exec failed: errno N".
    int e = errno;
    char msg[] = "exec failed: errno    \n";
    // Fills indexes 21, 20 and 19 with errno's digits from the right: errno 13 puts '3' at 21 and
    // '1' at 20.
    for (int i = 21; i >= 19 && e > 0; --i, e /= 10) msg[i] = static_cast<char>('0' + e % 10);
    (void)!write(2, msg, sizeof msg - 1);
    _exit(127);
  }
  // The exit status stays unknown (-1) until Running() reaps the child.
  pid_ = pid;
  status_ = -1;
  if (o.pipe_stdout) {
    close(out_pipe[1]);
    out_fd_ = out_pipe[0];
  }
  return true;
}

bool Child::Running() {
  // A status other than -1 means the child was already reaped, so no further waitpid is made.
  if (pid_ <= 0 || status_ != -1) return false;
  int status = 0;
  pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    status_ = status;
    return false;
  }
  if (r < 0 && errno == ECHILD) {  // reaped by someone else (a test's waitpid(-1, ...))
    status_ = 0;
    return false;
  }
  return true;
}

int Child::Wait(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return -1;
  if (!WaitUntil([this] { return !Running(); }, limit, std::chrono::milliseconds(10))) return -1;
  // The exit code for a normal exit, else 128 plus the signal number (SIGKILL gives 137); -1 when
  // no child or on timeout.
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
}

void Child::Signal(int sig) {
  // Sent to the whole process group, and only while the child has not been reaped.
  if (pid_ > 0 && status_ == -1) kill(-pid_, sig);
}

void Child::Kill() {
  // While the child runs, its group goes with it (whatever it started without a session of its
  // own). Once it ended by itself, what it left running is the test's business (gio open leaves
  // the handler it started).
  if (pid_ > 0 && status_ == -1) {
    kill(-pid_, SIGKILL);
    // Reaping at once stores the status and leaves no zombie.
    waitpid(pid_, &status_, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
  pid_ = 0;
  out_fd_ = -1;
}

bool Child::ReadLine(std::string* line) {
  char buf[4096];
  for (;;) {
    // A buffered line is returned before any more is read. At end of file, a last piece without a
    // newline is still returned; false comes only when nothing is left.
    size_t nl = buffered_.find('\n');
    if (nl != std::string::npos) {
      *line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      return true;
    }
    ssize_t n = out_fd_ >= 0 ? read(out_fd_, buf, sizeof buf) : 0;
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (buffered_.empty()) return false;
      *line = std::move(buffered_);
      buffered_.clear();
      return true;
    }
    buffered_.append(buf, static_cast<size_t>(n));
  }
}

std::string Child::ReadAll() {
  std::string out = std::move(buffered_);
  buffered_.clear();
  char buf[4096];
  // Reads to end of file, so it blocks until every holder of the pipe's write end has closed it.
  for (ssize_t n; out_fd_ >= 0 && (n = read(out_fd_, buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

bool PrivateDisplay::Available() { return access("/usr/bin/Xvfb", X_OK) == 0; }

bool PrivateDisplay::Start(std::string* name, const std::string& screen) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  ChildOptions o;
  // The write end becomes the child's descriptor 3, where -displayfd 3 makes Xvfb write its
  // display number and a newline.
  o.fds = {{fds[1], 3}};
  bool started = server_.Start(
      {"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp",
       "-noreset"}, o);
  // The parent's copy of the write end is closed, so a server that exits before writing shows up
  // as end of file.
  close(fds[1]);
  std::string number;
  pollfd p = {fds[0], POLLIN, 0};
  // Each wait for more data is bounded at ten seconds.
  while (started && number.find('\n') == std::string::npos && poll(&p, 1, 10000) > 0) {
    char buf[16];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  // Without a full line the server is killed and no name is set; otherwise "99\n" would give
  // ":99".
  if (number.find('\n') == std::string::npos) {
    server_.Kill();
    return false;
  }
  *name = ":" + number.substr(0, number.find('\n'));
  return true;
}

ClosedPort::ClosedPort() {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Bound on loopback but never listening: the port stays held, yet connections to it are refused.
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::fprintf(stderr, "ClosedPort: %s\n", std::strerror(errno));
    std::abort();
  }
  port_ = ntohs(addr.sin_port);
}

ClosedPort::~ClosedPort() {
  if (fd_ >= 0) close(fd_);
}

std::map<std::string, std::string> PrivateXdgEnv(const fs::path& top) {
  std::map<std::string, std::string> env = {{"HOME", (top / "home").string()},
                                            {"XDG_RUNTIME_DIR", (top / "runtime").string()},
                                            {"XDG_DATA_HOME", (top / "data").string()},
                                            {"XDG_CONFIG_HOME", (top / "config").string()}};
  for (const auto& [name, dir] : env) fs::create_directories(dir);
  // The XDG base directory rules require the runtime folder to be accessible to its owner only.
  fs::permissions(top / "runtime", fs::perms::owner_all);
  return env;
}

void SetPrivateXdgEnv(const fs::path& top) {
  for (const auto& [name, value] : PrivateXdgEnv(top)) setenv(name.c_str(), value.c_str(), 1);
}

std::vector<std::string> Events(const fs::path& dir) {
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(dir / "events"));
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

bool HasEvent(const fs::path& dir, const std::string& line) {
  for (const std::string& l : Events(dir)) {
    if (l == line) return true;
  }
  return false;
}

std::vector<std::string> EventTexts(const fs::path& dir, const std::string& kind) {
  std::vector<std::string> out;
  for (const std::string& l : Events(dir)) {
    if (l.rfind(kind + " ", 0) != 0) continue;
    // The text follows the second space, skipping the word after the kind: "K 42 some text" for
    // kind K gives "some text".
    size_t sp = l.find(' ', kind.size() + 1);
    out.push_back(sp == std::string::npos ? "" : l.substr(sp + 1));
  }
  return out;
}

std::vector<StandInStart> StartsWithArgs(const fs::path& dir) {
  std::vector<StandInStart> out;
  for (const std::string& l : Events(dir)) {
    std::istringstream in(l);
    std::string tag;
    int pid = 0;
    in >> tag >> pid;
    // A start line opens a record for its pid. Arg lines attach to every earlier start with that
    // pid, so args logged before any start are dropped.
    if (tag == "start") out.push_back({pid, {}});
    if (tag == "arg") {
      // Searching from index 4 skips the "arg " tag, so the argument is everything after the pid.
      size_t sp = l.find(' ', 4);
      for (StandInStart& s : out) {
        if (s.pid == pid) s.args.push_back(sp == std::string::npos ? "" : l.substr(sp + 1));
      }
    }
  }
  return out;
}

std::vector<int> Starts(const fs::path& dir) {
  std::vector<int> pids;
  for (const std::string& l : Events(dir)) {
    // The pid follows the six-character "start " prefix.
    if (l.rfind("start ", 0) == 0) pids.push_back(std::stoi(l.substr(6)));
  }
  return pids;
}

}  // namespace testsupport
