// The updater's windows drawn off-screen through the real window classes, in every state and
// both languages, checked at telling pixels and text positions. The pictures stay in the build
// folder (test-artifacts/updater-pages) for a look.
#include "updater/updater_pages.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "updater/updater_wnd_test_support.h"

namespace tamu::testing {
namespace {

struct Rgba {
  int r, g, b, a;
};

// Owns a cairo image surface loaded from a PNG and destroys it with the object; ok() must be
// checked before At or Span read pixels.
class Picture {
 public:
  explicit Picture(const std::string& path)
      : s_(cairo_image_surface_create_from_png(path.c_str())) {}
  ~Picture() { cairo_surface_destroy(s_); }
  bool ok() const { return cairo_surface_status(s_) == CAIRO_STATUS_SUCCESS; }
  // Reads one pixel of the ARGB32 data as a native 32-bit word: alpha in the top byte, then red,
  // green, blue. Colours are premultiplied by alpha, so a see-through pixel reads dark. x and y
  // are not checked against the size.
  Rgba At(int x, int y) const {
    const unsigned char* p =
        cairo_image_surface_get_data(s_) + y * cairo_image_surface_get_stride(s_) + x * 4;
    uint32_t v = *reinterpret_cast<const uint32_t*>(p);
    return Rgba{static_cast<int>((v >> 16) & 0xFF), static_cast<int>((v >> 8) & 0xFF),
                static_cast<int>(v & 0xFF), static_cast<int>(v >> 24)};
  }
  // Horizontal extent of pixels matching `pred` inside rows [top, bottom).
  std::pair<int, int> Span(int top, int bottom, int left, int right,
                           const std::function<bool(Rgba)>& pred) const {
    // Starting outside the searched columns means a search that matches nothing returns {right,
    // left - 1}, a reversed pair.
    int lo = right, hi = left - 1;
    for (int y = top; y < bottom; ++y) {
      for (int x = left; x < right; ++x) {
        if (pred(At(x, y))) {
          lo = std::min(lo, x);
          hi = std::max(hi, x);
        }
      }
    }
    return {lo, hi};
  }

 private:
  cairo_surface_t* s_;
};

// Rough colour classes built from channel thresholds rather than exact colours, so anti-aliased
// edges still count. Dark also requires near-full alpha, so see-through corners never count as
// text.
bool Dark(Rgba p) { return p.a > 200 && p.r + p.g + p.b < 250; }
bool White(Rgba p) { return p.r > 235 && p.g > 235 && p.b > 235; }
bool Blue(Rgba p) { return p.b > 180 && p.b > p.r + 80; }
bool Red(Rgba p) { return p.r > 180 && p.g < 120 && p.b < 120; }
bool Green(Rgba p) { return p.g > 140 && p.g > p.r + 60 && p.g > p.b + 30; }
bool Amber(Rgba p) { return p.r > 200 && p.g > 120 && p.g < 190 && p.b < 120; }
bool Gray(Rgba p) { return std::abs(p.r - p.g) < 16 && std::abs(p.g - p.b) < 20 && p.r < 215; }

class UpdaterPages : public HeadlessWindows {};

TEST_F(UpdaterPages, EveryStateInBothLanguagesLooksRight) {
  // The pictures are written under the build folder and left there to be opened by hand;
  // create_directories does nothing if the folder exists.
  std::string dir = std::string(QORU_BINARY_DIR) + "/test-artifacts/updater-pages";
  std::filesystem::create_directories(dir);
  for (bool chinese : {true, false}) {
    SCOPED_TRACE(chinese ? "zh" : "en");
    std::vector<std::string> files;
    std::string err;
    ASSERT_TRUE(DrawUpdaterPages(chinese, dir, &files, &err)) << err;
    // DrawUpdaterPages lists files in PageStates order, so the i-th file is keyed by the i-th
    // state name below.
    ASSERT_EQ(files.size(), PageStates().size());
    std::map<std::string, std::unique_ptr<Picture>> pic;
    for (size_t i = 0; i < files.size(); ++i) {
      pic[PageStates()[i]] = std::make_unique<Picture>(files[i]);
      ASSERT_TRUE(pic[PageStates()[i]]->ok()) << files[i];
      // Pixel (0,0) lies outside the rounded window, so alpha 0 there shows the picture kept its
      // transparency.
      EXPECT_EQ(pic[PageStates()[i]]->At(0, 0).a, 0) << "corners see-through";
    }
    const Picture& offer = *pic["offer"];
    EXPECT_TRUE(Gray(offer.At(256, 27))) << "close button";
    EXPECT_TRUE(Blue(offer.At(60, 264))) << "update button";
    EXPECT_TRUE(Blue(offer.At(114, 88))) << "update picture";
    // Text columns of the title rows, searched from x 12 to 276; the midpoint of that range, 144,
    // is the centre line the text should sit on.
    auto title = offer.Span(148, 176, 12, 276, Dark);
    EXPECT_NEAR((title.first + title.second) / 2, 144, 4) << "title centred";
    auto version = offer.Span(179, 219, 12, 276, Dark);
    EXPECT_GT(version.second - version.first, 80) << "version line drawn";
    auto label = offer.Span(250, 278, 51, 237, White);
    EXPECT_NEAR((label.first + label.second) / 2, 144, 4) << "button text centred";

    const Picture& dl = *pic["download"];
    EXPECT_TRUE(Blue(dl.At(60, 263))) << "progress done part";
    EXPECT_TRUE(Gray(dl.At(225, 263))) << "progress rest";
    // The bar runs from x 51 over 186 pixels, so 42% ends at 51 + 186 * 42 / 100 = 129: x 126 must
    // be filled blue and x 132 still grey.
    EXPECT_TRUE(Blue(dl.At(51 + 186 * 42 / 100 - 3, 247)));
    EXPECT_TRUE(Gray(dl.At(51 + 186 * 42 / 100 + 3, 247))) << "bar ends at 42%";
    auto pct = dl.Span(253, 275, 51, 237, White);
    EXPECT_NEAR((pct.first + pct.second) / 2, 144, 5) << "percentage centred";

    const Picture& failed = *pic["failed"];
    EXPECT_TRUE(Red(failed.At(60, 263))) << "retry button";
    EXPECT_TRUE(Gray(failed.At(256, 27))) << "close button";

    const Picture& fin = *pic["finish"];
    EXPECT_TRUE(Blue(fin.At(60, 267))) << "restart button";
    EXPECT_TRUE(Green(fin.At(114, 91))) << "complete picture";
    const Picture& forced = *pic["finish-forced"];
    // With forcedUpdate set the close button is hidden, so its spot shows the white background
    // instead of the grey glyph.
    EXPECT_TRUE(White(forced.At(256, 27))) << "no close button when forced";
    EXPECT_TRUE(Gray(fin.At(256, 27)));
    auto note = fin.Span(182, 222, 12, 276, Dark);
    auto forced_note = forced.Span(182, 222, 12, 276, Dark);
    // The forced page replaces the note's text, so its dark pixels should cover different columns
    // than the unforced note.
    EXPECT_NE(note, forced_note) << "forced finish note differs";

    const Picture& tips = *pic["tips"];
    EXPECT_TRUE(Blue(tips.At(60, 264))) << "continue button";
    EXPECT_TRUE(White(tips.At(60, 207))) << "stop button";
    EXPECT_TRUE(Amber(tips.At(111, 87))) << "tip picture";
    auto q = tips.Span(147, 175, 12, 276, Dark);
    EXPECT_NEAR((q.first + q.second) / 2, 143, 4) << "question centred";
    // The stop label is grey text on a white button; counting only grey below 190 keeps the
    // button's light edge out of the span.
    auto stop = tips.Span(193, 222, 60, 228, [](Rgba p) { return Gray(p) && p.r < 190; });
    EXPECT_NEAR((stop.first + stop.second) / 2, 144, 5) << "grey stop label";
  }
}

}  // namespace
}  // namespace tamu::testing
