// Test helper: builds small zip archives in memory.
#ifndef QORU_SKINUI_TEST_ZIP_H_
#define QORU_SKINUI_TEST_ZIP_H_

#include <cairo.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace skinui::testing {

inline std::string MakeZip(const std::vector<std::pair<std::string, std::string>>& members) {
  char path[] = "/tmp/skinui_zip_XXXXXX";
  int fd = mkstemp(path);
  close(fd);
  zipFile zf = zipOpen64(path, APPEND_STATUS_CREATE);
  for (const auto& [name, bytes] : members) {
    zip_fileinfo zi{};
    zipOpenNewFileInZip64(zf, name.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                          Z_DEFAULT_COMPRESSION, 0);
    zipWriteInFileInZip(zf, bytes.data(), static_cast<unsigned>(bytes.size()));
    zipCloseFileInZip(zf);
  }
  zipClose(zf, nullptr);
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  unlink(path);
  return ss.str();
}

// A w x h PNG of one colour (ARGB), or a left-to-right ramp from `argb` to black when `ramp`.
inline std::string MakePng(int w, int h, uint32_t argb, bool ramp = false) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(s);
  double r = ((argb >> 16) & 0xFF) / 255.0, g = ((argb >> 8) & 0xFF) / 255.0,
         b = (argb & 0xFF) / 255.0, a = (argb >> 24) / 255.0;
  if (ramp) {
    cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, w, 0);
    cairo_pattern_add_color_stop_rgba(p, 0, r, g, b, a);
    cairo_pattern_add_color_stop_rgba(p, 1, 0, 0, 0, a);
    cairo_set_source(cr, p);
    cairo_paint(cr);
    cairo_pattern_destroy(p);
  } else {
    cairo_set_source_rgba(cr, r, g, b, a);
    cairo_paint(cr);
  }
  cairo_destroy(cr);
  std::string out;
  cairo_surface_write_to_png_stream(
      s,
      [](void* c, const unsigned char* d, unsigned int n) {
        static_cast<std::string*>(c)->append(reinterpret_cast<const char*>(d), n);
        return CAIRO_STATUS_SUCCESS;
      },
      &out);
  cairo_surface_destroy(s);
  return out;
}

}  // namespace skinui::testing

#endif  // QORU_SKINUI_TEST_ZIP_H_
