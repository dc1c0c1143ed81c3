// unzip-install: installs an archive over a folder the way the programs do. For the benchmark and
// for diagnosis.
//   unzip-install ARCHIVE FOLDER             entry by entry (the unpacking layer alone)
//   unzip-install --staged ARCHIVE FOLDER    the installer of the launcher and the updater: built
//                                            beside FOLDER and switched in as one step (the old
//                                            tree stays as .FOLDER.update-previous; a switched-in
//                                            ARCHIVE is deleted, as after every install)
// Exit code 0 when every entry was installed, 1 when something failed, 2 on bad usage.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/unzip_layer.h"
#include "common/usage.h"
#include "install/staged_install.h"

namespace {

int Staged(const std::string& archive, const std::string& folder) {
  install::Options o;
  o.log = [](const std::string& line) { fprintf(stderr, "unzip-install: %s\n", line.c_str()); };
  std::string err;
  install::Result r = install::InstallUnderLock(folder, archive, o, &err);
  printf("%s%s\n", install::ResultText(r), err.empty() ? "" : (": " + err).c_str());
  return install::Installed(r) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const char kUsage[] = "usage: unzip-install [--staged] ARCHIVE FOLDER\n";
  if (usage::Asked(argc, argv)) return usage::Help(kUsage);
  if (argc == 4 && strcmp(argv[1], "--staged") == 0) return Staged(argv[2], argv[3]);
  if (argc != 3) return usage::Bad(kUsage);
  std::string err;
  if (!unzip::ExtractAll(argv[1], argv[2], &err)) {
    fprintf(stderr, "unzip-install: %s\n", err.c_str());
    return 1;
  }
  return 0;
}
