// updater_pages: draws the updater's windows in every state and both languages to PNG files,
// off-screen (no display needed). The pictures in docs/images come from it:
//   updater_pages docs/images
#include <cstdio>
#include <string>
#include <vector>

#include <easylogging++.h>

#include "common/usage.h"
#include "skinui/window.h"
#include "updater/tamu_wnd_base.h"
#include "updater/updater_pages.h"

int main(int argc, char** argv) {
  const char kUsage[] = "usage: updater_pages FOLDER\n";
  if (usage::Asked(argc, argv)) return usage::Help(kUsage);
  if (argc != 2) return usage::Bad(kUsage);
  // The failed page logs its error line; a drawing tool has no log.
  el::Configurations quiet;
  quiet.setToDefault();
  quiet.set(el::Level::Global, el::ConfigurationType::Enabled, "false");
  el::Loggers::reconfigureLogger("default", quiet);
  skinui::InitHeadless();
  std::string err;
  if (!tamu::RegisterSkin(&err)) {
    fprintf(stderr, "updater_pages: %s\n", err.c_str());
    return 1;
  }
  std::vector<std::string> files;
  for (bool chinese : {true, false}) {
    if (!tamu::DrawUpdaterPages(chinese, argv[1], &files, &err)) {
      fprintf(stderr, "updater_pages: %s\n", err.c_str());
      return 1;
    }
  }
  for (const std::string& f : files) printf("%s\n", f.c_str());
  return 0;
}
