// Makes the colour filters shipped in vppres/filters: for each look, a staging folder with
// manifest.json and either a 512x512 lookup.png (8x8 tiles of 64x64: blue picks the tile, red runs
// along x and green along y inside it) or a 33-point .cube. The build zips each folder into
// NAME.model.
//   lut_art OUT_DIR              every shipped look into OUT_DIR/<file>/
//   lut_art --identity OUT_DIR   an identity look in both forms (tests check the layouts)
//
// Each look is a short chain of grading steps on display-referred values (0..1). Faces are what
// the filters are seen on, so every look keeps skin in a believable range: saturation is raised
// through vibrance (less on already saturated colours) and contrast through a soft S-curve that
// never clips.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace {

struct Rgb {
  double r, g, b;
};

double Clamp01(double v) { return std::clamp(v, 0.0, 1.0); }
double Luma(Rgb c) { return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b; }
Rgb Mix(Rgb a, Rgb b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}
Rgb Clamp(Rgb c) { return {Clamp01(c.r), Clamp01(c.g), Clamp01(c.b)}; }

// A soft S-curve: amount 0 leaves the value, 1 is smoothstep (slope 1.5 at the middle, flat at the
// ends, so nothing clips).
double SCurve(double x, double amount) {
  x = Clamp01(x);
  return x + amount * (x * x * (3 - 2 * x) - x);
}
Rgb Contrast(Rgb c, double amount) {
  return {SCurve(c.r, amount), SCurve(c.g, amount), SCurve(c.b, amount)};
}

Rgb Saturation(Rgb c, double s) {
  double l = Luma(c);
  return Mix(Rgb{l, l, l}, c, s);
}

// Raises saturation more where it is low, so skin and already strong colours are not pushed
// into orange or neon.
Rgb Vibrance(Rgb c, double amount) {
  double mx = std::max({c.r, c.g, c.b}), mn = std::min({c.r, c.g, c.b});
  double sat = mx > 0 ? (mx - mn) / mx : 0;
  return Saturation(c, 1 + amount * (1 - sat));
}

// White balance: positive temperature warms (more red, less blue), positive tint adds magenta.
Rgb Balance(Rgb c, double temperature, double tint) {
  return {c.r * (1 + 0.10 * temperature), c.g * (1 - 0.06 * tint), c.b * (1 - 0.10 * temperature)};
}

// Lifts the blacks to `black` and lowers the whites to `white` (the faded print look).
Rgb Levels(Rgb c, double black, double white) {
  auto f = [&](double v) { return black + Clamp01(v) * (white - black); };
  return {f(c.r), f(c.g), f(c.b)};
}

// Brightens mid-tones without moving black and white (gamma < 1 brightens).
Rgb Gamma(Rgb c, double gamma) {
  auto f = [&](double v) { return std::pow(Clamp01(v), gamma); };
  return {f(c.r), f(c.g), f(c.b)};
}

// Tints the shadows towards `shadow` and the highlights towards `highlight` (soft-light style:
// a neutral 0.5 colour changes nothing).
Rgb SplitTone(Rgb c, Rgb shadow, double shadow_amount, Rgb highlight, double highlight_amount) {
  double l = Clamp01(Luma(c));
  double ws = (1 - l) * (1 - l) * shadow_amount, wh = l * l * highlight_amount;
  return {c.r + (shadow.r - 0.5) * ws + (highlight.r - 0.5) * wh,
          c.g + (shadow.g - 0.5) * ws + (highlight.g - 0.5) * wh,
          c.b + (shadow.b - 0.5) * ws + (highlight.b - 0.5) * wh};
}

// Black and white with a channel mix that favours red, which keeps skin light and smooth.
Rgb Mono(Rgb c, double wr, double wg, double wb) {
  double v = wr * c.r + wg * c.g + wb * c.b;
  return {v, v, v};
}

struct Look {
  const char* file;  // file name without ".model"
  const char* name;  // display name (manifest "name")
  bool cube;         // shipped as a .cube text instead of a lookup PNG
  std::function<Rgb(Rgb)> grade;
};

const std::vector<Look>& Looks() {
  static const std::vector<Look> looks = {
      {"natural", "Natural", false,
       [](Rgb c) {
         c = Balance(c, 0.15, 0.10);
         c = Gamma(c, 0.88);
         c = Contrast(c, 0.22);
         return Vibrance(c, 0.20);
       }},
      {"warm", "Warm", false,
       [](Rgb c) {
         c = Balance(c, 0.9, 0.1);
         c = SplitTone(c, {0.55, 0.45, 0.40}, 0.20, {1.0, 0.82, 0.55}, 0.22);
         c = Gamma(c, 0.95);
         return Vibrance(c, 0.10);
       }},
      {"cool", "Cool", false,
       [](Rgb c) {
         c = Balance(c, -0.8, -0.05);
         c = SplitTone(c, {0.30, 0.50, 0.62}, 0.30, {0.48, 0.52, 0.58}, 0.15);
         c = Gamma(c, 0.93);
         return Saturation(c, 0.92);
       }},
      {"film", "Film", true,
       [](Rgb c) {
         c = Contrast(c, 0.50);
         c = SplitTone(c, {0.22, 0.58, 0.62}, 0.60, {0.78, 0.55, 0.32}, 0.35);
         c = Saturation(c, 0.78);
         return Levels(c, 0.08, 0.94);
       }},
      {"mono", "Mono", true,
       [](Rgb c) {
         c = Mono(c, 0.40, 0.48, 0.12);
         c = Contrast(c, 0.40);
         // A trace of warmth, as on a fibre print, so the grey does not look cold on skin.
         c = SplitTone(c, {0.47, 0.49, 0.53}, 0.20, {0.54, 0.51, 0.47}, 0.20);
         return Levels(c, 0.03, 0.98);
       }},
      {"vivid", "Vivid", false,
       [](Rgb c) {
         c = Contrast(c, 0.35);
         c = Vibrance(c, 0.55);
         c = Saturation(c, 1.10);
         return Balance(c, 0.15, 0.0);
       }},
      {"rosy", "Rosy", false,
       [](Rgb c) {
         c = Gamma(c, 0.85);
         c = Balance(c, -0.15, 0.9);
         c = SplitTone(c, {0.58, 0.42, 0.56}, 0.25, {0.70, 0.46, 0.58}, 0.35);
         return Saturation(c, 0.95);
       }},
  };
  return looks;
}

bool MakeDir(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  return !ec;
}

bool WriteText(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  return fclose(f) == 0 && ok;
}

int Byte(double v) { return static_cast<int>(std::lround(Clamp01(v) * 255.0)); }

bool WriteLookupPng(const std::string& path, const std::function<Rgb(Rgb)>& grade) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 512, 512);
  cairo_surface_flush(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  for (int b = 0; b < 64; ++b) {
    int tx = (b % 8) * 64, ty = (b / 8) * 64;
    for (int g = 0; g < 64; ++g) {
      auto* row = reinterpret_cast<uint32_t*>(data + (ty + g) * stride) + tx;
      for (int r = 0; r < 64; ++r) {
        Rgb c = Clamp(grade(Rgb{r / 63.0, g / 63.0, b / 63.0}));
        row[r] = 0xFF000000u | (Byte(c.r) << 16) | (Byte(c.g) << 8) | Byte(c.b);
      }
    }
  }
  cairo_surface_mark_dirty(s);
  bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  return ok;
}

// Red changes fastest, then green, then blue: the order every .cube reader expects.
bool WriteCube(const std::string& path, const char* title, const std::function<Rgb(Rgb)>& grade) {
  const int n = 33;
  std::string text = std::string("TITLE \"") + title + "\"\nLUT_3D_SIZE 33\n";
  text += "DOMAIN_MIN 0.0 0.0 0.0\nDOMAIN_MAX 1.0 1.0 1.0\n";
  char line[64];
  for (int b = 0; b < n; ++b)
    for (int g = 0; g < n; ++g)
      for (int r = 0; r < n; ++r) {
        Rgb c = Clamp(grade(Rgb{r / (n - 1.0), g / (n - 1.0), b / (n - 1.0)}));
        snprintf(line, sizeof line, "%.6f %.6f %.6f\n", c.r, c.g, c.b);
        text += line;
      }
  return WriteText(path, text);
}

bool WriteLook(const std::string& out, const Look& look) {
  std::string dir = out + "/" + look.file;
  if (!MakeDir(dir)) {
    fprintf(stderr, "lut_art: cannot create %s\n", dir.c_str());
    return false;
  }
  std::string payload = look.cube ? std::string(look.file) + ".cube" : "lookup.png";
  std::string manifest = std::string("{\"format\":\"qoru-filter\",\"version\":1,\"name\":\"") +
                         look.name + "\",\"" + (look.cube ? "cube" : "lut") + "\":\"" + payload +
                         "\"}\n";
  bool ok = WriteText(dir + "/manifest.json", manifest) &&
            (look.cube ? WriteCube(dir + "/" + payload, look.name, look.grade)
                       : WriteLookupPng(dir + "/" + payload, look.grade));
  if (!ok) fprintf(stderr, "lut_art: cannot write %s\n", dir.c_str());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help")) {
    printf("usage: lut_art [--identity] OUT_DIR\n"
           "  writes the shipped filter looks (or, with --identity, the identity table) into "
           "OUT_DIR\n");
    return 0;
  }
  bool identity = argc == 3 && std::string(argv[1]) == "--identity";
  if ((argc != 2 && !identity) || argv[argc - 1][0] == '-') {
    fprintf(stderr, "usage: lut_art [--identity] OUT_DIR\n");
    return 2;
  }
  std::string out = argv[argc - 1];
  if (!MakeDir(out)) {
    fprintf(stderr, "lut_art: cannot create %s\n", out.c_str());
    return 1;
  }
  if (identity) {
    auto same = [](Rgb c) { return c; };
    bool ok = WriteLook(out, Look{"identity", "Identity", false, same}) &&
              WriteLook(out, Look{"identity_cube", "Identity", true, same});
    return ok ? 0 : 1;
  }
  for (const Look& look : Looks())
    if (!WriteLook(out, look)) return 1;
  return 0;
}
