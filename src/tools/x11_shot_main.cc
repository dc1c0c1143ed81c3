// x11_shot: saves what the X display shows to a PNG, for the end-to-end tests' artifacts and the
// demo's screenshots.
//   x11_shot OUT.png                 the whole screen
//   x11_shot --window ID OUT.png     the screen area of that window (what is on top included)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/usage.h"

// Reads through the root window, so a --window shot shows whatever lies over that window, not only
// its own content.
int main(int argc, char** argv) {
  const char kUsage[] = "usage: x11_shot [--window ID] OUT.png\n";
  if (usage::Asked(argc, argv)) return usage::Help(kUsage);
  unsigned long window = 0;
  std::string out;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // strtoul with base 0 takes decimal or 0x-prefixed window ids.
    if (a == "--window" && i + 1 < argc) {
      window = strtoul(argv[++i], nullptr, 0);
    } else {
      // Any other argument is the output path; the last one wins.
      out = a;
    }
  }
  if (out.empty()) return usage::Bad(kUsage);
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    fprintf(stderr, "x11_shot: no display\n");
    return 1;
  }
  Window root = DefaultRootWindow(d);
  XWindowAttributes ra;
  XGetWindowAttributes(d, root, &ra);
  int x = 0, y = 0, w = ra.width, h = ra.height;
  if (window) {
    XWindowAttributes wa;
    Window child;
    if (!XGetWindowAttributes(d, window, &wa) ||
        !XTranslateCoordinates(d, window, root, 0, 0, &x, &y, &child)) {
      fprintf(stderr, "x11_shot: no window %lu\n", window);
      return 1;
    }
    w = wa.width;
    h = wa.height;
    // Clip to the screen.
    if (x < 0) w += x, x = 0;
    if (y < 0) h += y, y = 0;
    if (x + w > ra.width) w = ra.width - x;
    if (y + h > ra.height) h = ra.height - y;
    if (w <= 0 || h <= 0) {
      fprintf(stderr, "x11_shot: window %lu is off the screen\n", window);
      return 1;
    }
  }
  XImage* img = XGetImage(d, root, x, y, w, h, AllPlanes, ZPixmap);
  if (!img) {
    fprintf(stderr, "x11_shot: cannot read the screen\n");
    return 1;
  }
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  unsigned char* data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  for (int row = 0; row < h; ++row) {
    auto* line = reinterpret_cast<uint32_t*>(data + row * stride);
    // Keeps the low 24 bits, the part an RGB24 surface uses, taking the display's pixel layout as
    // it is.
    for (int col = 0; col < w; ++col) line[col] = XGetPixel(img, col, row) & 0xFFFFFF;
  }
  // Cairo must be told that its pixel data was written directly before it encodes the PNG.
  cairo_surface_mark_dirty(s);
  bool ok = cairo_surface_write_to_png(s, out.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  XDestroyImage(img);
  XCloseDisplay(d);
  if (!ok) fprintf(stderr, "x11_shot: cannot write %s\n", out.c_str());
  return ok ? 0 : 1;
}
