// Shapes the build-time art generators draw with cairo.
#pragma once

#include <cairo.h>

#include <cmath>

namespace art {

// A rectangle with corners rounded to radius `r`, as a new sub-path (fill or stroke it after).
inline void RoundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 1.5 * M_PI);
  cairo_close_path(cr);
}

}  // namespace art
