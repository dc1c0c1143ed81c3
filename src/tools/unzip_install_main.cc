// unzip-install: unpacks an archive over a folder with the project's unpacking layer (the same
// path the launcher's pending-update installation takes). For the benchmark and for diagnosis.
//   unzip-install ARCHIVE FOLDER
// Exit code 0 when every entry was installed, 1 when some failed, 2 on bad usage.
#include <cstdio>
#include <string>

#include "common/unzip_layer.h"
#include "common/usage.h"

int main(int argc, char** argv) {
  const char kUsage[] = "usage: unzip-install ARCHIVE FOLDER\n";
  if (usage::Asked(argc, argv)) return usage::Help(kUsage);
  if (argc != 3) return usage::Bad(kUsage);
  std::string err;
  if (!unzip::ExtractAll(argv[1], argv[2], &err)) {
    fprintf(stderr, "unzip-install: %s\n", err.c_str());
    return 1;
  }
  return 0;
}
