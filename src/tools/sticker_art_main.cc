// Draws the animated stickers shipped in vppres/stickers: for each package a staging folder with
// manifest.json and one folder of PNG frames per part. The build zips each folder into NAME.zip.
//   sticker_art OUT_DIR
//
// Frames are drawn with cairo on a transparent ARGB surface; cairo keeps premultiplied colour and
// writes straight (un-premultiplied) alpha into the PNG, the form every PNG reader expects. Every
// animation is a whole number of periods over its frames, so the loop has no jump.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

namespace {

struct Rgb {
  double r, g, b;
};

constexpr Rgb Hex(unsigned v) {
  return Rgb{((v >> 16) & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0, (v & 0xFF) / 255.0};
}

void Source(cairo_t* cr, Rgb c, double a = 1.0) { cairo_set_source_rgba(cr, c.r, c.g, c.b, a); }
void Stop(cairo_pattern_t* p, double at, Rgb c, double a = 1.0) {
  cairo_pattern_add_color_stop_rgba(p, at, c.r, c.g, c.b, a);
}

// Fills the current path with `pattern` and releases it.
void FillWith(cairo_t* cr, cairo_pattern_t* pattern, bool preserve = false) {
  cairo_set_source(cr, pattern);
  if (preserve)
    cairo_fill_preserve(cr);
  else
    cairo_fill(cr);
  cairo_pattern_destroy(pattern);
}

// A round gem: dark rim, coloured body, a white catch-light.
void Gem(cairo_t* cr, double x, double y, double rx, double ry, Rgb light, Rgb dark) {
  cairo_save(cr);
  cairo_translate(cr, x, y);
  cairo_scale(cr, rx, ry);
  cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
  cairo_restore(cr);
  cairo_pattern_t* p = cairo_pattern_create_radial(x - rx * 0.3, y - ry * 0.35, 0, x, y, rx * 1.1);
  Stop(p, 0, light);
  Stop(p, 1, dark);
  FillWith(cr, p, true);
  cairo_set_line_width(cr, 2);
  Source(cr, Hex(0x7A4E0E));
  cairo_stroke(cr);
  cairo_arc(cr, x - rx * 0.35, y - ry * 0.4, std::min(rx, ry) * 0.28, 0, 2 * M_PI);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.85);
  cairo_fill(cr);
}

void Pearl(cairo_t* cr, double x, double y, double r) {
  cairo_arc(cr, x, y, r, 0, 2 * M_PI);
  cairo_pattern_t* p = cairo_pattern_create_radial(x - r * 0.35, y - r * 0.4, 0, x, y, r);
  Stop(p, 0, Hex(0xFFFFFF));
  Stop(p, 0.6, Hex(0xF4EEE2));
  Stop(p, 1, Hex(0xC9BBA0));
  FillWith(cr, p, true);
  cairo_set_line_width(cr, 1.5);
  Source(cr, Hex(0x8A6A2A), 0.8);
  cairo_stroke(cr);
}

// A four-pointed twinkle with a soft glow; `size` 0 draws nothing.
void Sparkle(cairo_t* cr, double x, double y, double size, double alpha) {
  if (size <= 0.5 || alpha <= 0.01) return;
  cairo_pattern_t* glow = cairo_pattern_create_radial(x, y, 0, x, y, size * 0.9);
  Stop(glow, 0, Hex(0xFFF6C8), 0.75 * alpha);
  Stop(glow, 1, Hex(0xFFD75A), 0);
  cairo_arc(cr, x, y, size * 0.9, 0, 2 * M_PI);
  FillWith(cr, glow);
  double w = size * 0.16;
  cairo_move_to(cr, x, y - size);
  cairo_curve_to(cr, x + w, y - w, x + w, y - w, x + size, y);
  cairo_curve_to(cr, x + w, y + w, x + w, y + w, x, y + size);
  cairo_curve_to(cr, x - w, y + w, x - w, y + w, x - size, y);
  cairo_curve_to(cr, x - w, y - w, x - w, y - w, x, y - size);
  cairo_close_path(cr);
  cairo_set_source_rgba(cr, 1, 1, 0.94, alpha);
  cairo_fill(cr);
}

// Crown: gold, five points with pearls, gems on the band; sparkles twinkle around it.
const int kCrownW = 320, kCrownH = 210;
void Crown(cairo_t* cr, int frame, int frames) {
  const double band_top = 150, band_bottom = 186, left = 62, right = 258;
  const double tips[5][2] = {{66, 78}, {113, 56}, {160, 34}, {207, 56}, {254, 78}};
  // The body: from the band's left end up through each tip and down into the valley between.
  cairo_move_to(cr, left, band_top + 2);
  for (int i = 0; i < 5; ++i) {
    cairo_line_to(cr, tips[i][0], tips[i][1]);
    if (i < 4) {
      double vx = (tips[i][0] + tips[i + 1][0]) / 2, vy = 122;
      cairo_curve_to(cr, tips[i][0] + 6, tips[i][1] + 30, vx - 8, vy, vx, vy);
      cairo_curve_to(cr, vx + 8, vy, tips[i + 1][0] - 6, tips[i + 1][1] + 30, tips[i + 1][0],
                     tips[i + 1][1]);
    }
  }
  cairo_line_to(cr, right, band_top + 2);
  cairo_close_path(cr);
  cairo_pattern_t* gold = cairo_pattern_create_linear(0, 30, 0, band_top);
  Stop(gold, 0, Hex(0xFFF0A8));
  Stop(gold, 0.45, Hex(0xF5C542));
  Stop(gold, 1, Hex(0xC98B1C));
  FillWith(cr, gold, true);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_width(cr, 3);
  Source(cr, Hex(0x8A5A12));
  cairo_stroke(cr);
  // A lighter inner line that gives the body some depth.
  cairo_move_to(cr, 160, 58);
  cairo_line_to(cr, 160, 136);
  cairo_set_line_width(cr, 4);
  cairo_set_source_rgba(cr, 1, 0.96, 0.75, 0.55);
  cairo_stroke(cr);

  // The band.
  cairo_rectangle(cr, left - 6, band_top, right - left + 12, band_bottom - band_top);
  cairo_pattern_t* band = cairo_pattern_create_linear(0, band_top, 0, band_bottom);
  Stop(band, 0, Hex(0xFFE27A));
  Stop(band, 0.5, Hex(0xE9AE2E));
  Stop(band, 1, Hex(0xB7791F));
  FillWith(cr, band, true);
  cairo_set_line_width(cr, 3);
  Source(cr, Hex(0x8A5A12));
  cairo_stroke(cr);
  cairo_move_to(cr, left - 3, band_top + 5);
  cairo_line_to(cr, right + 3, band_top + 5);
  cairo_set_line_width(cr, 2.5);
  cairo_set_source_rgba(cr, 1, 1, 0.9, 0.7);
  cairo_stroke(cr);

  for (auto& t : tips) Pearl(cr, t[0], t[1] - 4, t[0] == 160 ? 11 : 9);
  Gem(cr, 160, 105, 14, 18, Hex(0xFF8A9A), Hex(0xB0102A));
  Gem(cr, 160, 168, 11, 11, Hex(0x9AD0FF), Hex(0x1546A8));
  Gem(cr, 110, 168, 9, 9, Hex(0x9CF0C0), Hex(0x0E7A48));
  Gem(cr, 210, 168, 9, 9, Hex(0x9CF0C0), Hex(0x0E7A48));
  Gem(cr, 75, 168, 7, 7, Hex(0xFF8A9A), Hex(0xB0102A));
  Gem(cr, 245, 168, 7, 7, Hex(0xFF8A9A), Hex(0xB0102A));

  // Sparkles: each twinkles once per loop, at its own phase.
  const double spots[6][3] = {{40, 60, 15},  {282, 48, 17}, {128, 20, 11},
                              {205, 14, 13}, {20, 140, 10}, {300, 128, 12}};
  for (int i = 0; i < 6; ++i) {
    double phase = std::fmod(double(frame) / frames + i * 0.37, 1.0);
    double k = std::pow(std::sin(M_PI * phase), 2);
    Sparkle(cr, spots[i][0], spots[i][1], spots[i][2] * (0.35 + 0.65 * k), k);
  }
}

// A rounded lens shape (a soft wayfarer), centred at (cx, cy).
void LensPath(cairo_t* cr, double cx, double cy, double w, double h) {
  double l = cx - w / 2, r = cx + w / 2, t = cy - h / 2, b = cy + h / 2;
  cairo_move_to(cr, l + 14, t);
  cairo_line_to(cr, r - 14, t);
  cairo_curve_to(cr, r + 2, t, r + 2, t + 10, r, t + 24);
  cairo_curve_to(cr, r - 4, b - 10, r - 22, b, cx + 8, b);
  cairo_line_to(cr, cx - 8, b);
  cairo_curve_to(cr, l + 22, b, l + 4, b - 10, l, t + 24);
  cairo_curve_to(cr, l - 2, t + 10, l - 2, t, l + 14, t);
  cairo_close_path(cr);
}

// Glasses: tinted lenses in a dark frame; a glint sweeps across the lenses, then rests.
const int kGlassesW = 360, kGlassesH = 140;
void Glasses(cairo_t* cr, int frame, int frames) {
  const double lx = 100, rx = 260, cy = 70, w = 132, h = 92;
  // Lenses: a violet-to-rose gradient, translucent so the eyes show through.
  for (double cx : {lx, rx}) {
    LensPath(cr, cx, cy, w, h);
    cairo_pattern_t* tint = cairo_pattern_create_linear(0, cy - h / 2, 0, cy + h / 2);
    Stop(tint, 0, Hex(0x2B1B4A), 0.78);
    Stop(tint, 0.6, Hex(0x6A2C70), 0.55);
    Stop(tint, 1, Hex(0xE0628A), 0.38);
    FillWith(cr, tint);
  }
  // The glint: a bright diagonal band clipped to the lenses. It crosses during the first
  // two thirds of the loop and is gone for the rest, so it reads as a flash, not a stripe.
  double sweep = double(frame) / (frames * 2.0 / 3.0);
  if (sweep <= 1.0) {
    cairo_save(cr);
    LensPath(cr, lx, cy, w - 6, h - 6);
    LensPath(cr, rx, cy, w - 6, h - 6);
    cairo_clip(cr);
    double x = -60 + sweep * (kGlassesW + 120);
    for (auto [dx, width, alpha] : {std::tuple{0.0, 26.0, 0.55}, std::tuple{34.0, 9.0, 0.4}}) {
      cairo_move_to(cr, x + dx - 40, cy + h);
      cairo_line_to(cr, x + dx + 20, cy - h);
      cairo_set_line_width(cr, width);
      cairo_set_source_rgba(cr, 1, 1, 1, alpha);
      cairo_stroke(cr);
    }
    cairo_restore(cr);
  }
  // A fixed soft reflection at the top of each lens.
  for (double cx : {lx, rx}) {
    cairo_save(cr);
    LensPath(cr, cx, cy, w - 6, h - 6);
    cairo_clip(cr);
    cairo_pattern_t* shine = cairo_pattern_create_linear(0, cy - h / 2, 0, cy);
    Stop(shine, 0, Hex(0xFFFFFF), 0.30);
    Stop(shine, 1, Hex(0xFFFFFF), 0.0);
    cairo_rectangle(cr, cx - w / 2, cy - h / 2, w, h / 2);
    FillWith(cr, shine);
    cairo_restore(cr);
  }
  // Frame: rims, bridge and the stubs of the temples.
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  for (double cx : {lx, rx}) LensPath(cr, cx, cy, w, h);
  cairo_move_to(cr, lx + w / 2 - 4, cy - 26);
  cairo_curve_to(cr, 160, cy - 44, 200, cy - 44, rx - w / 2 + 4, cy - 26);
  cairo_move_to(cr, lx - w / 2 + 2, cy - 30);
  cairo_line_to(cr, 6, cy - 38);
  cairo_move_to(cr, rx + w / 2 - 2, cy - 30);
  cairo_line_to(cr, kGlassesW - 6, cy - 38);
  cairo_set_line_width(cr, 9);
  Source(cr, Hex(0x14101C));
  cairo_stroke(cr);
  // A thin highlight along the top of the frame.
  cairo_set_line_width(cr, 3);
  for (double cx : {lx, rx}) {
    cairo_move_to(cr, cx - w / 2 + 14, cy - h / 2 - 2);
    cairo_line_to(cr, cx + w / 2 - 14, cy - h / 2 - 2);
  }
  cairo_set_source_rgba(cr, 1, 1, 1, 0.35);
  cairo_stroke(cr);
}

// One cat ear, base centred at the origin, pointing up; `side` -1 left, +1 right (the tip leans
// outwards).
void Ear(cairo_t* cr, double side) {
  auto ear = [&](double s) {
    cairo_move_to(cr, -62 * s, 0);
    cairo_curve_to(cr, -60 * s, -60 * s, side * 10 - 30 * s, -130 * s, side * 18, -150 * s);
    cairo_curve_to(cr, side * 30 + 20 * s, -138 * s, 62 * s, -70 * s, 64 * s, 0);
    cairo_curve_to(cr, 30 * s, 10 * s, -30 * s, 10 * s, -62 * s, 0);
    cairo_close_path(cr);
  };
  ear(1.0);
  cairo_pattern_t* fur = cairo_pattern_create_linear(0, -150, 0, 0);
  Stop(fur, 0, Hex(0xF6A66A));
  Stop(fur, 1, Hex(0xD86E34));
  FillWith(cr, fur, true);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_width(cr, 3.5);
  Source(cr, Hex(0x8C4A22));
  cairo_stroke(cr);
  cairo_save(cr);
  cairo_translate(cr, 0, -6);
  ear(0.62);
  cairo_restore(cr);
  cairo_pattern_t* inner = cairo_pattern_create_linear(0, -100, 0, 0);
  Stop(inner, 0, Hex(0xFFC9D4));
  Stop(inner, 1, Hex(0xF28BA3));
  FillWith(cr, inner);
  // A few light strands of fur rising from the base of the inner ear.
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  for (int i = -2; i <= 2; ++i) {
    double x = i * 10.0, len = 44 - std::abs(i) * 9;
    cairo_move_to(cr, x, -4);
    cairo_curve_to(cr, x + i * 1.5, -len * 0.4, x + i * 3.5 + side * 3, -len * 0.75,
                   x + i * 5 + side * 6, -len);
  }
  cairo_set_line_width(cr, 3.2);
  cairo_set_source_rgba(cr, 1, 0.97, 0.93, 0.9);
  cairo_stroke(cr);
}

// Ears: two cat ears that wiggle in turn about their bases.
const int kEarsW = 440, kEarsH = 220;
void Ears(cairo_t* cr, int frame, int frames) {
  double t = 2 * M_PI * frame / frames;
  const double base_y = 200;
  const double pose[2][3] = {{90, -1, 0.0}, {350, 1, M_PI * 0.5}};
  for (auto& p : pose) {
    cairo_save(cr);
    cairo_translate(cr, p[0], base_y);
    // Swings outwards a little, with a small flick of the tip.
    cairo_rotate(cr, p[1] * (0.10 + 0.09 * std::sin(t + p[2])));
    Ear(cr, p[1]);
    cairo_restore(cr);
  }
}

// A heart of width about 2r centred at (x, y), with a soft highlight.
void Heart(cairo_t* cr, double x, double y, double r, double alpha) {
  cairo_move_to(cr, x, y + r);
  cairo_curve_to(cr, x - r * 1.6, y - r * 0.1, x - r * 0.9, y - r * 1.35, x, y - r * 0.45);
  cairo_curve_to(cr, x + r * 0.9, y - r * 1.35, x + r * 1.6, y - r * 0.1, x, y + r);
  cairo_close_path(cr);
  cairo_pattern_t* p = cairo_pattern_create_radial(x - r * 0.4, y - r * 0.5, 0, x, y, r * 1.4);
  Stop(p, 0, Hex(0xFF9DB8), alpha);
  Stop(p, 1, Hex(0xE0245E), alpha);
  FillWith(cr, p, true);
  cairo_set_line_width(cr, std::max(1.5, r * 0.08));
  Source(cr, Hex(0xA0143F), alpha * 0.8);
  cairo_stroke(cr);
  cairo_arc(cr, x - r * 0.45, y - r * 0.5, r * 0.2, 0, 2 * M_PI);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.7 * alpha);
  cairo_fill(cr);
}

// Hearts: small hearts rise on both sides of the face, swaying, and fade out at the top.
const int kHeartsW = 520, kHeartsH = 440;
void Hearts(cairo_t* cr, int frame, int frames) {
  // x of the column, size, phase; columns stay clear of the face in the middle.
  const double hearts[8][3] = {{48, 32, 0.0},   {118, 24, 0.55}, {72, 20, 0.3},   {132, 28, 0.8},
                               {472, 32, 0.15}, {402, 24, 0.7},  {448, 20, 0.45}, {388, 28, 0.95}};
  for (auto& h : hearts) {
    double t = std::fmod(double(frame) / frames + h[2], 1.0);
    double y = kHeartsH - 40 - t * (kHeartsH - 80);
    double x = h[0] + 10 * std::sin(2 * M_PI * (t * 2 + h[2]));
    double alpha = std::min(1.0, std::min(t * 5, (1 - t) * 2.5));
    Heart(cr, x, y, h[1] * (0.8 + 0.4 * t), alpha);
  }
}

struct Package {
  const char* file;  // file name without ".zip"
  const char* name;
  const char* part;
  const char* anchor;
  double scale, offset_x, offset_y;
  int frames, fps, width, height;
  std::function<void(cairo_t*, int, int)> draw;
};

const std::vector<Package>& Packages() {
  static const std::vector<Package> packages = {
      {"crown", "Crown", "crown", "forehead", 1.4, 0.0, -0.62, 12, 12, kCrownW, kCrownH, Crown},
      {"glasses", "Glasses", "glasses", "eyes", 1.2, 0.0, 0.03, 16, 16, kGlassesW, kGlassesH,
       Glasses},
      {"ears", "Cat ears", "ears", "forehead", 1.8, 0.0, -0.68, 12, 12, kEarsW, kEarsH, Ears},
      {"hearts", "Hearts", "hearts", "face", 2.6, 0.0, -0.2, 16, 12, kHeartsW, kHeartsH, Hearts},
  };
  return packages;
}

bool WriteText(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  return fclose(f) == 0 && ok;
}

bool WritePackage(const std::string& out, const Package& p) {
  std::string dir = out + "/" + p.file, frames_dir = dir + "/" + p.part;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  std::filesystem::create_directories(frames_dir, ec);
  if (ec) {
    fprintf(stderr, "sticker_art: cannot create %s\n", frames_dir.c_str());
    return false;
  }
  std::string list;
  for (int i = 0; i < p.frames; ++i) {
    char name[64];
    snprintf(name, sizeof name, "%s/%03d.png", p.part, i);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, p.width, p.height);
    cairo_t* cr = cairo_create(s);
    p.draw(cr, i, p.frames);
    cairo_destroy(cr);
    bool ok = cairo_surface_write_to_png(s, (dir + "/" + name).c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(s);
    if (!ok) {
      fprintf(stderr, "sticker_art: cannot write %s/%s\n", dir.c_str(), name);
      return false;
    }
    list += std::string(i ? "," : "") + "\"" + name + "\"";
  }
  char head[512];
  snprintf(head, sizeof head,
           "{\"format\":\"qoru-sticker\",\"version\":1,\"name\":\"%s\",\"trigger\":1,\"parts\":["
           "{\"name\":\"%s\",\"anchor\":\"%s\",\"scale\":%.2f,\"offset\":[%.2f,%.2f],\"fps\":%d,"
           "\"frames\":[",
           p.name, p.part, p.anchor, p.scale, p.offset_x, p.offset_y, p.fps);
  if (!WriteText(dir + "/manifest.json", head + list + "]}]}\n")) {
    fprintf(stderr, "sticker_art: cannot write %s/manifest.json\n", dir.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help")) {
    printf("usage: sticker_art OUT_DIR\n  writes the shipped sticker packages into OUT_DIR\n");
    return 0;
  }
  if (argc != 2 || argv[1][0] == '-') {
    fprintf(stderr, "usage: sticker_art OUT_DIR\n");
    return 2;
  }
  for (const Package& p : Packages())
    if (!WritePackage(argv[1], p)) return 1;
  return 0;
}
