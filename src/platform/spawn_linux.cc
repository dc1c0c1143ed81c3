/*
 * Splits a Windows-style parameter text into arguments and starts a program with them through
 * SpawnProgram in a session of its own. PollChildExit and SignalName then report, without
 * blocking, how such a child ended.
 */
#include "platform/spawn.h"

#include <errno.h>
#include <string.h>
#include <sys/wait.h>

#include <utility>

#include "platform/process_spawn.h"

namespace platform {

std::vector<std::string> SplitCommandLine(std::string_view text) {
  std::vector<std::string> args;
  size_t i = 0;
  auto skip_blanks = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  };
  skip_blanks();
  // Blank-only text gives no arguments; any other text gives at least one, so "\"\"" yields one
  // empty argument.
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
      // Backslashes were copied as they came, and half are now taken back. With 2 before the
      // quote, one stays and the quote groups; with 3, 3/2+1 = 2 go, one stays, and the quote is
      // literal.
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
      // A run that ends on 2 has closed a quoted part, or opened and closed an empty one, so
      // parsing is outside quotes again.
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
  // A bare name gets "./", which keeps it off PATH and resolves it in the child's starting folder.
  std::string path = program.find('/') == std::string::npos ? "./" + program : program;
  SpawnSpec spec;
  spec.argv.push_back(path);
  for (std::string& a : SplitCommandLine(params)) spec.argv.push_back(std::move(a));
  spec.working_dir = working_dir;
  spec.new_session = true;
  int child = 0;
  int rc = SpawnProgram(spec, &child);
  if (rc != 0) {
    if (err) *err = "start " + path + ": " + strerror(rc);
    return false;
  }
  if (pid) *pid = child;
  return true;
}

bool PollChildExit(int pid, ChildExit* out) {
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  // waitpid gives 0 while the child runs and -1 when pid is no child of ours; both give false.
  if (r != pid) return false;
  out->by_signal = WIFSIGNALED(status);
  out->signal = out->by_signal ? WTERMSIG(status) : 0;
  out->code = out->by_signal ? 0 : WEXITSTATUS(status);
  return true;
}

std::string SignalName(int signo) {
  // glibc's sigabbrev_np returns null for a number it does not know.
  const char* name = sigabbrev_np(signo);
  return name ? name : std::to_string(signo);
}

}  // namespace platform
