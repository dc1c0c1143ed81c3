// Renders one window of a skin archive off-screen to a PNG, for looking at a layout while
// editing it:
//   skin_render SKIN.zip LAYOUT.xml OUT.png [name=text]... [name:tab=N] [name:hide] [name:show]
//                                           [name:value=N]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/usage.h"
#include "skinui/skin_view.h"
#include "skinui/zip_archive.h"

int main(int argc, char** argv) {
  const char kUsage[] = "usage: skin_render SKIN.zip LAYOUT.xml OUT.png [edits...]\n";
  if (usage::Asked(argc, argv)) return usage::Help(kUsage);
  if (argc < 4) return usage::Bad(kUsage);
  std::string err;
  skinui::ZipArchive zip;
  skinui::SkinView view;
  // Load runs only when the archive opened; err holds the message of whichever step failed.
  if (!zip.OpenFile(argv[1], &err) || !view.Load(zip, "", argv[2], &err)) {
    fprintf(stderr, "skin_render: %s\n", err.c_str());
    return 1;
  }
  // Missing pictures are only reported; rendering still goes ahead.
  for (const std::string& miss : view.MissingImages()) {
    fprintf(stderr, "skin_render: missing picture %s\n", miss.c_str());
  }
  for (int i = 4; i < argc; ++i) {
    std::string e = argv[i];
    // The control name ends at the first ':' or '='. For "tabs:tab=2" the colon comes first, so op
    // is "tab=2"; for "title=a:b" the '=' comes first, so the text is "a:b".
    size_t colon = e.find(':'), eq = e.find('=');
    std::string name = e.substr(0, std::min(colon, eq));
    skinui::Control* c = view.Find(name);
    if (!c) {
      fprintf(stderr, "skin_render: no control %s\n", name.c_str());
      return 1;
    }
    // With neither sign both finds give npos, and npos + 1 wraps to 0, so "title" alone sets the
    // text "title".
    std::string op = colon < eq ? e.substr(colon + 1) : "";
    if (op.empty()) {
      c->SetText(e.substr(eq + 1));
    } else if (op.rfind("tab=", 0) == 0) {
      c->SelectItem(atoi(op.c_str() + 4));
    } else if (op.rfind("value=", 0) == 0) {
      c->SetValue(atoi(op.c_str() + 6));
    } else if (op == "hide" || op == "show") {
      c->SetVisible(op == "show");
    }
  }
  // Every edit is applied before the single render.
  if (!view.RenderPng(argv[3], &err)) {
    fprintf(stderr, "skin_render: %s\n", err.c_str());
    return 1;
  }
  return 0;
}
