// Draws the background pictures shipped in vppres/backgrounds for the background effect: rooms
// and a landscape to put behind the person, 1280x720 PNGs (the effect scales them to cover any
// frame). They are slightly soft on purpose, as a real background is out of focus behind a
// person at a desk, so that the sharp person stands out from them.
//   background_art OUT_DIR       writes OUT_DIR/study.png, lounge.png, dusk.png
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "tools/cairo_shapes.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720;

struct Rgb {
  double r, g, b;
};

constexpr Rgb Hex(unsigned v) {
  return Rgb{((v >> 16) & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0, (v & 0xFF) / 255.0};
}

Rgb Mix(Rgb a, Rgb b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

void Source(cairo_t* cr, Rgb c, double a = 1.0) { cairo_set_source_rgba(cr, c.r, c.g, c.b, a); }
void Stop(cairo_pattern_t* p, double at, Rgb c, double a = 1.0) {
  cairo_pattern_add_color_stop_rgba(p, at, c.r, c.g, c.b, a);
}

void FillWith(cairo_t* cr, cairo_pattern_t* pattern) {
  cairo_set_source(cr, pattern);
  cairo_fill(cr);
  cairo_pattern_destroy(pattern);
}

// A vertical gradient over a rectangle.
void VerticalFill(cairo_t* cr, double x, double y, double w, double h, Rgb top, Rgb bottom) {
  cairo_rectangle(cr, x, y, w, h);
  cairo_pattern_t* p = cairo_pattern_create_linear(0, y, 0, y + h);
  Stop(p, 0, top);
  Stop(p, 1, bottom);
  FillWith(cr, p);
}

// A soft round light: colour at the centre fading to nothing at `radius`.
void Glow(cairo_t* cr, double x, double y, double radius, Rgb c, double alpha) {
  cairo_arc(cr, x, y, radius, 0, 2 * M_PI);
  cairo_pattern_t* p = cairo_pattern_create_radial(x, y, 0, x, y, radius);
  Stop(p, 0, c, alpha);
  Stop(p, 1, c, 0);
  FillWith(cr, p);
}

// Darkens the corners a little, as a lens does: the eye goes to the middle, where the person is.
void Vignette(cairo_t* cr) {
  cairo_rectangle(cr, 0, 0, kWidth, kHeight);
  cairo_pattern_t* p = cairo_pattern_create_radial(kWidth / 2.0, kHeight / 2.0, kHeight * 0.45,
                                                   kWidth / 2.0, kHeight / 2.0, kWidth * 0.75);
  Stop(p, 0, Hex(0x000000), 0);
  Stop(p, 1, Hex(0x000000), 0.28);
  FillWith(cr, p);
}

// Deterministic pseudo-random numbers in [0, 1), so every build draws the same pictures.
struct Random {
  uint32_t state;
  double Next() {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) / double(1 << 24);
  }
};

// A study: a warm wall, a window with daylight on the left, a bookshelf on the right, a plant.
void Study(cairo_t* cr) {
  VerticalFill(cr, 0, 0, kWidth, 600, Hex(0xEFE3D0), Hex(0xD9C7AC));
  VerticalFill(cr, 0, 600, kWidth, 120, Hex(0x9B7653), Hex(0x6E5038));  // wooden floor
  Glow(cr, 250, 300, 420, Hex(0xFFF6E0), 0.55);                         // daylight on the wall

  // The window: sky, a far tree line, the frame and its bars.
  double wx = 90, wy = 90, ww = 330, wh = 380;
  VerticalFill(cr, wx, wy, ww, wh, Hex(0xA9CBE6), Hex(0xE6F0F4));
  cairo_move_to(cr, wx, wy + wh * 0.78);
  for (int i = 0; i <= 10; ++i)
    cairo_line_to(cr, wx + ww * i / 10.0, wy + wh * (0.70 + 0.06 * std::sin(i * 1.7)));
  cairo_line_to(cr, wx + ww, wy + wh);
  cairo_line_to(cr, wx, wy + wh);
  cairo_close_path(cr);
  Source(cr, Hex(0x8FAE8B));
  cairo_fill(cr);
  cairo_set_line_width(cr, 16);
  Source(cr, Hex(0xF7F2EA));
  cairo_rectangle(cr, wx, wy, ww, wh);
  cairo_stroke(cr);
  cairo_set_line_width(cr, 9);
  cairo_move_to(cr, wx + ww / 2, wy);
  cairo_line_to(cr, wx + ww / 2, wy + wh);
  cairo_move_to(cr, wx, wy + wh / 2);
  cairo_line_to(cr, wx + ww, wy + wh / 2);
  cairo_stroke(cr);
  art::RoundedRect(cr, wx - 24, wy + wh + 4, ww + 48, 16, 4);  // sill
  Source(cr, Hex(0xE8E0D2));
  cairo_fill(cr);

  // The bookshelf: a wooden case with four shelves of books in muted colours.
  double sx = 780, sy = 110, sw = 420, sh = 520;
  art::RoundedRect(cr, sx, sy, sw, sh, 6);
  Source(cr, Hex(0x6B4A32));
  cairo_fill(cr);
  const Rgb books[] = {Hex(0x8E3B35), Hex(0x2F5D62), Hex(0xC49A45), Hex(0x44546A),
                       Hex(0x7D8F69), Hex(0xB5653D), Hex(0xE2D3B5), Hex(0x5B3F5E)};
  Random rnd{7};
  int shelves = 4;
  double inner = (sh - 30) / shelves;
  for (int s = 0; s < shelves; ++s) {
    double top = sy + 15 + s * inner, bottom = top + inner - 14;
    VerticalFill(cr, sx + 14, top, sw - 28, bottom - top, Hex(0x3E2A1C), Hex(0x52392A));
    double x = sx + 20;
    while (x < sx + sw - 40) {
      double w = 14 + 18 * rnd.Next(), h = (bottom - top) * (0.62 + 0.33 * rnd.Next());
      Rgb c = books[int(rnd.Next() * 8)];
      cairo_rectangle(cr, x, bottom - h, w, h);
      cairo_pattern_t* p = cairo_pattern_create_linear(x, 0, x + w, 0);
      Stop(p, 0, Mix(c, Hex(0x000000), 0.25));
      Stop(p, 0.4, c);
      Stop(p, 1, Mix(c, Hex(0x000000), 0.35));
      FillWith(cr, p);
      Source(cr, Mix(c, Hex(0xFFFFFF), 0.5), 0.7);  // a band on the spine
      cairo_rectangle(cr, x + 2, bottom - h * 0.8, w - 4, 3);
      cairo_fill(cr);
      x += w + 2 + (rnd.Next() < 0.15 ? 26 : 0);
    }
    VerticalFill(cr, sx + 8, bottom, sw - 16, 14, Hex(0x7A563C), Hex(0x5A3D2A));
  }

  // A plant in a pot between window and shelf.
  double px = 590, py = 610;
  for (int i = 0; i < 14; ++i) {
    double a = -M_PI / 2 + (i - 6.5) * 0.17, len = 150 + 60 * std::sin(i * 2.3);
    cairo_save(cr);
    cairo_translate(cr, px + std::cos(a) * len * 0.5, py - 70 + std::sin(a) * len * 0.5);
    cairo_rotate(cr, a);
    cairo_scale(cr, len * 0.5, 16);
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    cairo_restore(cr);
    Source(cr, Mix(Hex(0x3F6B3A), Hex(0x7FA35B), (i % 5) / 4.0));
    cairo_fill(cr);
  }
  cairo_move_to(cr, px - 55, py - 80);
  cairo_line_to(cr, px + 55, py - 80);
  cairo_line_to(cr, px + 42, py + 30);
  cairo_line_to(cr, px - 42, py + 30);
  cairo_close_path(cr);
  cairo_pattern_t* pot = cairo_pattern_create_linear(px - 55, 0, px + 55, 0);
  Stop(pot, 0, Hex(0xB0643F));
  Stop(pot, 0.45, Hex(0xD8875A));
  Stop(pot, 1, Hex(0x93502F));
  FillWith(cr, pot);
  Vignette(cr);
}

// A lounge: a sage wall with two framed prints, a sofa, a floor lamp with its warm glow.
void Lounge(cairo_t* cr) {
  VerticalFill(cr, 0, 0, kWidth, 620, Hex(0xB7C4AE), Hex(0x93A58F));
  VerticalFill(cr, 0, 620, kWidth, 100, Hex(0x7D6654), Hex(0x5C4A3D));
  Glow(cr, 1090, 250, 460, Hex(0xFFD9A0), 0.55);  // lamp light on the wall

  // Two prints: soft abstract shapes behind glass, in thin oak frames.
  struct Print {
    double x, y, w, h;
    Rgb paper, a, b;
  } prints[] = {{250, 120, 230, 290, Hex(0xF4EEE2), Hex(0xD98B5F), Hex(0x5E7C8C)},
                {540, 170, 190, 190, Hex(0xF1ECE4), Hex(0xE2B860), Hex(0x9A5B4C)}};
  for (const Print& p : prints) {
    cairo_rectangle(cr, p.x - 10, p.y - 10, p.w + 20, p.h + 20);
    Source(cr, Hex(0xA77E55));
    cairo_fill(cr);
    cairo_rectangle(cr, p.x, p.y, p.w, p.h);
    Source(cr, p.paper);
    cairo_fill(cr);
    cairo_arc(cr, p.x + p.w * 0.42, p.y + p.h * 0.45, p.w * 0.26, 0, 2 * M_PI);
    Source(cr, p.a, 0.9);
    cairo_fill(cr);
    cairo_rectangle(cr, p.x + p.w * 0.2, p.y + p.h * 0.62, p.w * 0.6, p.h * 0.16);
    Source(cr, p.b, 0.85);
    cairo_fill(cr);
  }

  // The sofa: back, two seat cushions, arms, in terracotta.
  Rgb sofa = Hex(0xB8674A), sofa_dark = Hex(0x8C4A34);
  art::RoundedRect(cr, 180, 400, 720, 200, 36);
  cairo_pattern_t* back = cairo_pattern_create_linear(0, 400, 0, 600);
  Stop(back, 0, Mix(sofa, Hex(0xFFFFFF), 0.1));
  Stop(back, 1, sofa_dark);
  FillWith(cr, back);
  for (int i = 0; i < 2; ++i) {
    art::RoundedRect(cr, 250 + i * 295, 520, 285, 110, 24);
    cairo_pattern_t* seat = cairo_pattern_create_linear(0, 520, 0, 630);
    Stop(seat, 0, Mix(sofa, Hex(0xFFFFFF), 0.18));
    Stop(seat, 1, sofa);
    FillWith(cr, seat);
  }
  for (double x : {160.0, 850.0}) {
    art::RoundedRect(cr, x, 480, 80, 170, 30);
    Source(cr, sofa_dark);
    cairo_fill(cr);
  }
  art::RoundedRect(cr, 300, 440, 150, 110, 28);  // a mustard cushion
  Source(cr, Hex(0xD9A441));
  cairo_fill(cr);
  Source(cr, Hex(0x3A2A22));  // feet
  for (double x : {200.0, 890.0}) {
    cairo_rectangle(cr, x, 650, 14, 24);
    cairo_fill(cr);
  }

  // The floor lamp: a thin stand and a linen shade that glows.
  Source(cr, Hex(0x2E2A27));
  cairo_rectangle(cr, 1086, 300, 8, 360);
  cairo_fill(cr);
  cairo_save(cr);
  cairo_translate(cr, 1090, 672);
  cairo_scale(cr, 60, 10);
  cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
  cairo_restore(cr);
  cairo_fill(cr);
  cairo_move_to(cr, 1030, 300);
  cairo_line_to(cr, 1150, 300);
  cairo_line_to(cr, 1125, 200);
  cairo_line_to(cr, 1055, 200);
  cairo_close_path(cr);
  cairo_pattern_t* shade = cairo_pattern_create_linear(0, 200, 0, 300);
  Stop(shade, 0, Hex(0xF6E3C0));
  Stop(shade, 1, Hex(0xFFF3DA));
  FillWith(cr, shade);
  Glow(cr, 1090, 310, 120, Hex(0xFFE8B8), 0.6);
  Vignette(cr);
}

// Dusk over hills: a sky from deep blue to orange, the low sun's glow, layered hills fading
// into the haze, and a few lights coming on in the valley.
void Dusk(cairo_t* cr) {
  cairo_rectangle(cr, 0, 0, kWidth, kHeight);
  cairo_pattern_t* sky = cairo_pattern_create_linear(0, 0, 0, kHeight);
  Stop(sky, 0, Hex(0x28356B));
  Stop(sky, 0.35, Hex(0x6B5B95));
  Stop(sky, 0.6, Hex(0xE68A6E));
  Stop(sky, 0.75, Hex(0xF6C177));
  Stop(sky, 1, Hex(0xF9DFA6));
  FillWith(cr, sky);
  Glow(cr, 880, 470, 380, Hex(0xFFE3A3), 0.75);
  Glow(cr, 880, 470, 60, Hex(0xFFF6DC), 1);

  const Rgb hills[] = {Hex(0xB77B7F), Hex(0x8A5A73), Hex(0x5B3F63), Hex(0x35294A)};
  for (int layer = 0; layer < 4; ++layer) {
    double base = 440 + layer * 65, amp = 38 + layer * 12;
    cairo_move_to(cr, 0, kHeight);
    for (int x = 0; x <= kWidth; x += 16) {
      double y = base - amp * (0.6 * std::sin(x * 0.004 + layer * 1.9) +
                               0.4 * std::sin(x * 0.011 + layer * 0.7));
      cairo_line_to(cr, x, y);
    }
    cairo_line_to(cr, kWidth, kHeight);
    cairo_close_path(cr);
    Source(cr, hills[layer]);
    cairo_fill(cr);
  }
  Random rnd{11};
  for (int i = 0; i < 40; ++i) {
    double x = 80 + rnd.Next() * 1120, y = 600 + rnd.Next() * 100;
    Glow(cr, x, y, 4 + 6 * rnd.Next(), Hex(0xFFD27A), 0.9);
  }
  for (int i = 0; i < 30; ++i) {  // the first stars
    double x = rnd.Next() * kWidth, y = rnd.Next() * 200;
    Glow(cr, x, y, 2.5, Hex(0xFFFFFF), 0.5 + 0.4 * rnd.Next());
  }
  Vignette(cr);
}

bool Write(const std::filesystem::path& dir, const char* name,
           const std::function<void(cairo_t*)>& draw) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
  cairo_t* cr = cairo_create(s);
  draw(cr);
  cairo_destroy(cr);
  std::string path = (dir / name).string();
  // Written under a temporary name and renamed, so that a failed run leaves no half picture.
  std::string part = path + ".part";
  bool ok = cairo_surface_write_to_png(s, part.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  std::error_code ec;
  if (ok) std::filesystem::rename(part, path, ec);
  if (!ok || ec) {
    fprintf(stderr, "background_art: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help")) {
    printf("usage: background_art OUT_DIR\n  writes the shipped background pictures into OUT_DIR\n");
    return 0;
  }
  if (argc != 2 || argv[1][0] == '-') {
    fprintf(stderr, "usage: background_art OUT_DIR\n");
    return 2;
  }
  std::filesystem::path dir = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return Write(dir, "study.png", Study) && Write(dir, "lounge.png", Lounge) &&
                 Write(dir, "dusk.png", Dusk)
             ? 0
             : 1;
}
