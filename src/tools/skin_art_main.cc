// Draws the updater's skin pictures. The output is committed under src/updater/skin/; run this
// again after changing a picture:
//   skin_art src/updater/skin
// `skin_art --check src/updater/skin` draws them in memory and compares them pixel by pixel with
// the committed files (a test runs it, so the pictures never drift from their generator).
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "common/usage.h"
#include "tools/cairo_shapes.h"

namespace {

// Colour channels in cairo's 0 to 1 range.
struct Rgb {
  double r, g, b;
};

// Unpacks 0xRRGGBB: for 0x2F80ED, r = 0x2F/255 ≈ 0.18, g = 0x80/255 ≈ 0.50 and b = 0xED/255 ≈
// 0.93.
constexpr Rgb Hex(unsigned v) {
  return Rgb{((v >> 16) & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0, (v & 0xFF) / 255.0};
}

const Rgb kBlue = Hex(0x2F80ED);
const Rgb kBlueDark = Hex(0x1C64D1);
const Rgb kBlueLight = Hex(0xE8F1FD);
const Rgb kGreen = Hex(0x27AE60);
const Rgb kGreenLight = Hex(0xE6F6EC);
const Rgb kAmber = Hex(0xF2994A);
const Rgb kAmberLight = Hex(0xFDF0E4);
const Rgb kRed = Hex(0xEB5757);
const Rgb kRedDark = Hex(0xD64343);

void Source(cairo_t* cr, Rgb c, double a = 1.0) { cairo_set_source_rgba(cr, c.r, c.g, c.b, a); }

// Set by main before any Write: when true, Write compares with the file on disk instead of writing
// it.
bool g_check = false;

// Compares two ARGB32 surfaces, allowing a difference of 1 per channel (rounding).
bool SamePixels(cairo_surface_t* a, cairo_surface_t* b) {
  // The size of a, the freshly drawn surface, sets the comparison; a committed picture of another
  // size or format fails at once.
  int w = cairo_image_surface_get_width(a), h = cairo_image_surface_get_height(a);
  if (cairo_image_surface_get_width(b) != w || cairo_image_surface_get_height(b) != h) return false;
  if (cairo_image_surface_get_format(b) != CAIRO_FORMAT_ARGB32) return false;
  // Flushing makes any pending drawing land in memory before the raw bytes are read.
  cairo_surface_flush(a);
  cairo_surface_flush(b);
  for (int y = 0; y < h; ++y) {
    // Each row starts at its own surface's stride, since rows may be padded beyond w * 4 bytes.
    const unsigned char* pa =
        cairo_image_surface_get_data(a) + y * cairo_image_surface_get_stride(a);
    const unsigned char* pb =
        cairo_image_surface_get_data(b) + y * cairo_image_surface_get_stride(b);
    for (int i = 0; i < w * 4; ++i) {
      // The bytes promote to int, so the subtraction can go negative and abs sees the real gap.
      if (std::abs(pa[i] - pb[i]) > 1) return false;
    }
  }
  return true;
}

// Draws one picture on a fresh transparent surface, then compares it with or writes it to
// dir/name; a false return leaves main free to go on with the other pictures.
bool Write(const std::string& dir, const char* name, int w, int h,
           const std::function<void(cairo_t*)>& draw) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(s);
  draw(cr);
  cairo_destroy(cr);
  std::string path = dir + "/" + name;
  bool ok;
  if (g_check) {
    cairo_surface_t* committed = cairo_image_surface_create_from_png(path.c_str());
    // A missing or unreadable PNG gives a surface whose status is not success, so it counts as a
    // difference.
    ok = cairo_surface_status(committed) == CAIRO_STATUS_SUCCESS && SamePixels(s, committed);
    cairo_surface_destroy(committed);
    if (!ok)
      fprintf(stderr, "skin_art: %s differs from its generator; run skin_art %s\n", path.c_str(),
              dir.c_str());
  } else {
    ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
    if (!ok) fprintf(stderr, "skin_art: cannot write %s\n", path.c_str());
  }
  cairo_surface_destroy(s);
  return ok;
}

// The window's card: white, rounded, on a soft shadow that fills the layout's inset.
void Background(cairo_t* cr) {
  // The card, 276 by 309 at (6, 3), leaves 6 pixels on the sides, 3 above and 8 below in the 288
  // by 320 picture for the shadow.
  const double x = 6, y = 3, w = 276, h = 309, r = 10;
  // Six rings, each pushed out by i and down by 2, stack from alpha 0.018 (i = 6, outermost) to
  // 0.108 (i = 1), so the shadow darkens towards the card.
  for (int i = 6; i >= 1; --i) {
    art::RoundedRect(cr, x - i + 0.5, y - i + 2.5, w + 2 * i - 1, h + 2 * i - 1, r + i);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.018 * (7 - i));
    cairo_fill(cr);
  }
  art::RoundedRect(cr, x, y, w, h, r);
  cairo_set_source_rgb(cr, 1, 1, 1);
  // The path is kept so the same outline also gets its one-pixel border.
  cairo_fill_preserve(cr);
  cairo_set_line_width(cr, 1);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.10);
  cairo_stroke(cr);
  // A faint band of colour at the top, behind the picture.
  cairo_save(cr);
  // The clip sits half a pixel inside the border, so the band cannot paint over it.
  art::RoundedRect(cr, x + 0.5, y + 0.5, w - 1, h - 1, r - 0.5);
  cairo_clip(cr);
  // The band fades from opaque light blue at the top to transparent white 170 pixels down.
  cairo_pattern_t* g = cairo_pattern_create_linear(0, y, 0, y + 170);
  cairo_pattern_add_color_stop_rgba(g, 0, kBlueLight.r, kBlueLight.g, kBlueLight.b, 1);
  cairo_pattern_add_color_stop_rgba(g, 1, 1, 1, 1, 0);
  cairo_set_source(cr, g);
  cairo_rectangle(cr, x, y, w, 170);
  cairo_fill(cr);
  cairo_pattern_destroy(g);
  cairo_restore(cr);
}

void Pill(cairo_t* cr, int w, int h, Rgb top, Rgb bottom, bool border) {
  // A radius of (h - 1) / 2 makes the ends half circles (24 for h = 49); the 0.5 offsets put the
  // one-pixel border on pixel centres.
  art::RoundedRect(cr, 0.5, 0.5, w - 1, h - 1, (h - 1) / 2.0);
  cairo_pattern_t* g = cairo_pattern_create_linear(0, 0, 0, h);
  cairo_pattern_add_color_stop_rgb(g, 0, top.r, top.g, top.b);
  cairo_pattern_add_color_stop_rgb(g, 1, bottom.r, bottom.g, bottom.b);
  cairo_set_source(cr, g);
  cairo_fill_preserve(cr);
  cairo_pattern_destroy(g);
  if (border) {
    cairo_set_line_width(cr, 1);
    Source(cr, Hex(0xCDD2D9));
    cairo_stroke(cr);
  } else {
    // Drops the path that cairo_fill_preserve kept, leaving the context as after a plain fill.
    cairo_new_path(cr);
  }
}

void Disc(cairo_t* cr, Rgb light, Rgb strong) {
  // Centred in the 120 by 120 icon: the light ring of radius 56 leaves a 4-pixel margin, the
  // strong disc has radius 40.
  cairo_arc(cr, 60, 60, 56, 0, 2 * M_PI);
  Source(cr, light);
  cairo_fill(cr);
  cairo_arc(cr, 60, 60, 40, 0, 2 * M_PI);
  Source(cr, strong);
  cairo_fill(cr);
}

// Strokes whatever path is current in round-capped white, so each icon first builds its lines and
// then calls this once.
void Stroke(cairo_t* cr, double width) {
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, width);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_stroke(cr);
}

void UpdateIcon(cairo_t* cr) {
  Disc(cr, kBlueLight, kBlue);
  // Shaft from y 80 up to 42; the head's tip at 41 lets the round caps join.
  cairo_move_to(cr, 60, 80);
  cairo_line_to(cr, 60, 42);
  cairo_move_to(cr, 45, 56);
  cairo_line_to(cr, 60, 41);
  cairo_line_to(cr, 75, 56);
  Stroke(cr, 7);
}

void DownloadIcon(cairo_t* cr) {
  Disc(cr, kBlueLight, kBlue);
  cairo_move_to(cr, 60, 38);
  cairo_line_to(cr, 60, 70);
  cairo_move_to(cr, 47, 58);
  cairo_line_to(cr, 60, 71);
  cairo_line_to(cr, 73, 58);
  // The baseline under the arrow: a tray the download drops into.
  cairo_move_to(cr, 43, 80);
  cairo_line_to(cr, 77, 80);
  Stroke(cr, 6);
}

void CompleteIcon(cairo_t* cr) {
  Disc(cr, kGreenLight, kGreen);
  cairo_move_to(cr, 43, 61);
  cairo_line_to(cr, 55, 73);
  cairo_line_to(cr, 78, 48);
  Stroke(cr, 7);
}

void TipIcon(cairo_t* cr) {
  Disc(cr, kAmberLight, kAmber);
  cairo_move_to(cr, 60, 40);
  cairo_line_to(cr, 60, 64);
  Stroke(cr, 7);
  // Stroke has already consumed the bar's path, so the dot is a separate white fill.
  cairo_arc(cr, 60, 79, 4.5, 0, 2 * M_PI);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_fill(cr);
}

void CloseIcon(cairo_t* cr) {
  // An X of two strokes from 7 to 17, centred in the 24 by 24 button.
  cairo_move_to(cr, 7, 7);
  cairo_line_to(cr, 17, 17);
  cairo_move_to(cr, 17, 7);
  cairo_line_to(cr, 7, 17);
  Source(cr, Hex(0x9AA0A8));
  cairo_set_line_width(cr, 2);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_stroke(cr);
}

}  // namespace

int main(int argc, char** argv) {
  const char kUsage[] = "usage: skin_art [--check] FOLDER\n";
  if (usage::Asked(argc, argv)) return usage::Help(kUsage);
  // --check is taken only as the first of exactly two arguments; in both forms the folder is the
  // last argument.
  if (argc == 3 && std::string(argv[1]) == "--check") {
    g_check = true;
  } else if (argc != 2) {
    return usage::Bad(kUsage);
  }
  std::string dir = argv[argc - 1];
  bool ok = true;
  // &= runs every Write even after a failure, so one run reports all pictures that differ or
  // cannot be written.
  ok &= Write(dir, "bg.png", 288, 320, Background);
  ok &= Write(dir, "bg_blue.png", 186, 48,
              [](cairo_t* cr) { Pill(cr, 186, 48, kBlue, kBlueDark, false); });
  ok &= Write(dir, "bg_gray.png", 186, 49,
              [](cairo_t* cr) { Pill(cr, 186, 49, Hex(0xB3BCC8), Hex(0xA6B0BE), false); });
  ok &= Write(dir, "bg_red.png", 186, 49,
              [](cairo_t* cr) { Pill(cr, 186, 49, kRed, kRedDark, false); });
  ok &= Write(dir, "bg_white.png", 186, 49,
              [](cairo_t* cr) { Pill(cr, 186, 49, Hex(0xFFFFFF), Hex(0xF6F7F9), true); });
  ok &= Write(dir, "btn_close.png", 24, 24, CloseIcon);
  ok &= Write(dir, "img_update.png", 120, 120, UpdateIcon);
  ok &= Write(dir, "img_download.png", 120, 120, DownloadIcon);
  ok &= Write(dir, "img_complete.png", 120, 120, CompleteIcon);
  ok &= Write(dir, "img_tip.png", 120, 120, TipIcon);
  return ok ? 0 : 1;
}
