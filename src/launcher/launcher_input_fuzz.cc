// Fuzzes what reaches the launcher from outside: a link handed over by the desktop's scheme
// handler (from any web page) and desktop entry files in the user's folders.
//  - A link through the handler must reach the client as at most one argument, whatever it holds.
//  - A desktop entry that parses must come back unchanged after writing and parsing again.
//  - String escapes of desktop entry values must round-trip.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "launcher/desktop_entry.h"
#include "launcher/desktop_integration.h"
#include "launcher/launch_params.h"
#include "platform/spawn.h"

namespace {

void HandlerLink(const std::string& link) {
  const std::string protocol = "lumasta";
  std::string line = launcher::CommandLineFromArgs({launcher::kUrlHandlerMarker, link});
  launcher::StripForceRun(&line);
  size_t pos = launcher::FindProtocol(line, protocol);
  std::string params = launcher::BuildClientParameters(line, pos, protocol);
  if (params.find('\0') != std::string::npos) return;  // argv strings end at NUL anyway
  if (platform::SplitCommandLine(params).size() > 1) abort();
}

void DesktopFile(const std::string& text, bool lenient) {
  launcher::DesktopEntry entry;
  if (!entry.Parse(text, lenient)) return;
  const std::string once = entry.ToString();
  launcher::DesktopEntry again;
  if (!again.Parse(once, lenient) || again.ToString() != once) abort();
  entry.Set(launcher::DesktopEntry::kMainGroup, "Name", "x");
  entry.SetLocalized(launcher::DesktopEntry::kMainGroup, "Name", "y");
  std::string value;
  if (!entry.Get(launcher::DesktopEntry::kMainGroup, "Name", &value) || value != "x") abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      HandlerLink(text);
      break;
    case 1:
      DesktopFile(text, false);
      break;
    case 2:
      DesktopFile(text, true);
      break;
    default: {
      if (launcher::UnescapeValue(launcher::EscapeValue(text)) != text) abort();
      std::string program, rest;
      launcher::SplitExec(text, &program, &rest);
      break;
    }
  }
  return 0;
}
