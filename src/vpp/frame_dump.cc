/*
 * Appends each non-null, non-empty part to the end of a binary file, reopening and closing it on
 * every call.
 */
#include "vpp/frame_dump.h"

#include <stdio.h>

namespace qoru {

void FrameDumpWriter::Append(const std::string& path, std::initializer_list<Part> parts) {
  FILE* f = fopen(path.c_str(), "ab+");
  if (f == nullptr) return;
  for (const Part& p : parts) {
    if (p.data != nullptr && p.size > 0) fwrite(p.data, 1, p.size, f);
  }
  fclose(f);
}

}  // namespace qoru
