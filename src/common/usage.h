// The usage text of a command-line tool: on standard output with exit code 0 when asked for
// ("-h" or "--help"), on standard error with exit code 2 after a command line it cannot use.
#ifndef QORU_COMMON_USAGE_H_
#define QORU_COMMON_USAGE_H_

#include <cstdio>
#include <cstring>

namespace usage {

// True when one of the arguments is "-h" or "--help".
inline bool Asked(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "-h") == 0 || strcmp(argv[i], "--help") == 0) return true;
  }
  return false;
}

// Prints `text` on standard output; the exit code of a help request.
inline int Help(const char* text) {
  fputs(text, stdout);
  return fflush(stdout) == 0 ? 0 : 1;
}

// Prints `text` on standard error; the exit code of a bad command line.
inline int Bad(const char* text) {
  fputs(text, stderr);
  return 2;
}

}  // namespace usage

#endif  // QORU_COMMON_USAGE_H_
