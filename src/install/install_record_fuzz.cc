// Fuzzes the installer's record reader: the record lies beside the application folder where any
// program of the user can write it. Any text must parse without a crash, and what it parses to
// must come back the same through the text form (so nothing the reader accepts is lost or changed
// when the installer writes the record again).
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "install/install_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  install::InstallRecord r = install::ParseInstallRecord(text);
  std::string once = install::FormatInstallRecord(r);
  if (install::FormatInstallRecord(install::ParseInstallRecord(once)) != once) abort();
  if (r.phase != install::InstallRecord::kNone && (r.package.empty() || !r.new_ino || !r.old_ino))
    abort();
  return 0;
}
