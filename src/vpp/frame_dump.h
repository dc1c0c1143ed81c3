// Frame dumps for diagnosis: raw planes appended to files in the application folder.
#ifndef QORU_VPP_FRAME_DUMP_H_
#define QORU_VPP_FRAME_DUMP_H_

#include <cstddef>
#include <initializer_list>
#include <string>
#include <utility>

namespace qoru {

class FrameDumpWriter {
 public:
  struct Part {
    const void* data;
    size_t size;
  };
  // Opens `path` for appending (binary), writes the parts one after the other and closes it. A
  // file that cannot be opened gets nothing, silently: dumps are a diagnosis aid only.
  void Append(const std::string& path, std::initializer_list<Part> parts);
};

}  // namespace qoru

#endif  // QORU_VPP_FRAME_DUMP_H_
