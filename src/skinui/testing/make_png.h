// Test helper: small PNG pictures made with cairo, for skins built in memory.
#ifndef QORU_SKINUI_TESTING_MAKE_PNG_H_
#define QORU_SKINUI_TESTING_MAKE_PNG_H_

#include <cairo.h>

#include <cstdint>
#include <string>

namespace skinui::testing {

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

#endif  // QORU_SKINUI_TESTING_MAKE_PNG_H_
