/*
 * Builds skins in memory from a layout XML plus two pictures zipped together: a plain red square
 * and a ramp from blue to black. The tests load them into a SkinView and check rendered pixels,
 * the bounding boxes of drawn text, hit testing and the click rules. Pixel and Ink read the
 * surface that Render returns straight from memory, so each test destroys it when done.
 */
#include "skinui/skin_view.h"

#include <gtest/gtest.h>

#include "common/testing/zip_writer.h"
#include "skinui/testing/make_png.h"

namespace skinui {
namespace {

// Reads one pixel of an ARGB32 surface as 0xAARRGGBB (premultiplied, fine for opaque pixels).
uint32_t Pixel(cairo_surface_t* s, int x, int y) {
  unsigned char* data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  // In cairo's ARGB32 format each pixel is one native-endian 32-bit word, so one load gives
  // 0xAARRGGBB.
  return *reinterpret_cast<uint32_t*>(data + y * stride + x * 4);
}

// The bounding box of pixels darker than `limit` (sum of RGB) inside `area`.
Rect Ink(cairo_surface_t* s, const Rect& area, int limit = 300) {
  // The box starts inside out (left at area.right, and so on). If no pixel qualifies, left stays ≥
  // right, which is what the first text test checks for.
  Rect box{area.right, area.bottom, area.left, area.top};
  for (int y = area.top; y < area.bottom; ++y) {
    for (int x = area.left; x < area.right; ++x) {
      uint32_t p = Pixel(s, x, y);
      int sum = ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF);
      // Only mostly opaque pixels count, and only if their RGB sum is under the limit. The default
      // 300 takes dark text and leaves out white background and light antialiasing.
      if ((p >> 24) > 0x80 && sum < limit) {
        box.left = std::min(box.left, x);
        box.top = std::min(box.top, y);
        box.right = std::max(box.right, x + 1);
        box.bottom = std::max(box.bottom, y + 1);
      }
    }
  }
  return box;
}

class SkinViewTest : public ::testing::Test {
 protected:
  void Load(const std::string& xml, bool with_images = true) {
    std::vector<std::pair<std::string, std::string>> m = {{"w.xml", xml}};
    if (with_images) {
      // The ramp is 100 px wide, like the progress bars below, so a ramp column maps directly to a
      // bar position when unstretched.
      m.push_back({"red.png", testing::MakePng(10, 10, 0xFFFF0000)});
      m.push_back({"ramp.png", testing::MakePng(100, 20, 0xFF0000FF, true)});
    }
    std::string bytes = ziptest::ZipBytes(m);
    std::string err;
    ASSERT_TRUE(zip_.Open(bytes.data(), bytes.size(), &err)) << err;
    ASSERT_TRUE(view_.Load(zip_, "", "w.xml", &err)) << err;
  }
  ZipArchive zip_;
  SkinView view_;
};

TEST_F(SkinViewTest, PaintsBackgroundsImagesAndTheProgressWithoutStretching) {
  Load(R"(<Window size="120,60"><VerticalLayout bkcolor="#FFFFFFFF">
      <Control name="pic" width="20" height="20" bkimage="red.png"/>
      <Progress name="bar" width="100" height="20" padding="10,0,0,0" bkcolor="#FF00FF00"
                foreimage="ramp.png" isstretchfore="false" value="50"/>
      <Progress name="bar2" width="100" height="20" padding="10,0,0,0" bkcolor="#FF00FF00"
                foreimage="ramp.png" value="50"/>
    </VerticalLayout></Window>)");
  cairo_surface_t* s = view_.Render();
  EXPECT_EQ(Pixel(s, 5, 5), 0xFFFF0000u);  // picture stretched from 10x10 to 20x20
  EXPECT_EQ(Pixel(s, 19, 19), 0xFFFF0000u);
  EXPECT_EQ(Pixel(s, 25, 5), 0xFFFFFFFFu);   // window background beside it
  // The bar starts at x 10 and is half filled, so the fill ends at 60; x 95 lies in the unfilled
  // part.
  EXPECT_EQ(Pixel(s, 95, 30), 0xFF00FF00u);  // right of the value: the bar's background
  // Not stretched: at 40% of the bar the ramp shows its own 40% colour.
  uint32_t fixed = Pixel(s, 10 + 40, 30);
  // Stretched into the filled half: at 40% of the bar the ramp is at 80%.
  uint32_t squeezed = Pixel(s, 10 + 40, 50);
  // Unstretched, x 50 is 40 px into the 100 px ramp, where blue has fallen to 255 × 0.6 ≈ 153.
  EXPECT_NEAR(static_cast<int>(fixed & 0xFF), 255 * 6 / 10, 6);
  // Stretched, the 100 px ramp is squeezed into the 50 px fill, so 40 px in reaches 80% of it and
  // blue ≈ 51.
  EXPECT_NEAR(static_cast<int>(squeezed & 0xFF), 255 * 2 / 10, 6);
  cairo_surface_destroy(s);
}

TEST_F(SkinViewTest, TextIsPlacedByAlignmentAndPadding) {
  Load(R"(<Window size="200,120"><Font id="1" name="微软雅黑" size="20" bold="true"/>
      <VerticalLayout bkcolor="#FFFFFFFF">
      <Label name="c" height="40" font="1" textcolor="#FF000000" align="center" text="中文"/>
      <Label name="l" height="40" font="1" textcolor="#FF000000" align="left"
             textpadding="30,0,0,0" text="abc"/>
      <Label name="r" height="40" font="1" textcolor="#FF000000" align="right" valign="top"
             text="abc"/>
    </VerticalLayout></Window>)");
  cairo_surface_t* s = view_.Render();
  Rect c = Ink(s, Rect{0, 0, 200, 40});
  ASSERT_LT(c.left, c.right) << "Chinese text drew nothing";
  // The centred label spans y 0..40 and x 0..200, so its ink should centre on (100, 20).
  EXPECT_NEAR((c.left + c.right) / 2, 100, 3);
  EXPECT_NEAR((c.top + c.bottom) / 2, 20, 4);
  EXPECT_GT(c.Width(), 30);  // two glyphs of 20 px, not boxes of a missing font
  Rect l = Ink(s, Rect{0, 40, 200, 80});
  // 30 px of padding plus about a pixel of glyph side bearing puts the first ink near 31.
  EXPECT_NEAR(l.left, 31, 2);
  Rect r = Ink(s, Rect{0, 80, 200, 120});
  EXPECT_NEAR(r.right, 199, 3);
  // With top alignment, the ink starts within the first few pixels of the row at y 80.
  EXPECT_LT(r.top, 80 + 12);
  cairo_surface_destroy(s);
}

TEST_F(SkinViewTest, WordBreakWrapsAndSingleLineDoesNot) {
  Load(R"(<Window size="100,100"><VerticalLayout bkcolor="#FFFFFFFF">
      <Label name="w" height="50" textcolor="#FF000000" wordbreak="true" text="aaaa bbbb cccc dddd"/>
      <Label name="s" height="50" textcolor="#FF000000" text="aaaa bbbb cccc dddd"/>
    </VerticalLayout></Window>)");
  cairo_surface_t* s = view_.Render();
  Rect w = Ink(s, Rect{0, 0, 100, 50});
  Rect one = Ink(s, Rect{0, 50, 100, 100});
  // Four words in a 100 px row do not fit on one line. The wrapped label needs several lines,
  // while the single-line one keeps one ellipsized line.
  EXPECT_GT(w.Height(), one.Height() + 8);
  cairo_surface_destroy(s);
}

TEST_F(SkinViewTest, SingleLineTextTooLongEndsInAnEllipsisInsideItsPadding) {
  Load(R"(<Window size="100,40"><VerticalLayout bkcolor="#FFFFFFFF">
      <Label name="t" textcolor="#FF000000" align="center" textpadding="20,0,20,0"
             text="a text far too long for its place"/>
    </VerticalLayout></Window>)");
  cairo_surface_t* s = view_.Render();
  Rect ink = Ink(s, Rect{0, 0, 100, 40});
  // With 20 px padding on each side the text rect is 20..80. The text is too wide for it, so it
  // starts at 20 and is ellipsized to 60 px despite centre alignment.
  EXPECT_GE(ink.left, 20);  // starts at the padding, not left of it
  EXPECT_LE(ink.right, 80);
  cairo_surface_destroy(s);
}

TEST_F(SkinViewTest, HiddenControlsAndOtherTabPagesAreNeitherPaintedNorHit) {
  Load(R"(<Window size="100,100" caption="0,0,0,100"><TabLayout name="tab" bkcolor="#FFFFFFFF">
      <VerticalLayout><Button name="b0" height="50" bkcolor="#FF0000FF"/>
                      <Button name="hid" height="50" bkcolor="#FF0000FF" visible="false"/>
      </VerticalLayout>
      <VerticalLayout><Button name="b1" height="50" bkcolor="#FFFF0000"/></VerticalLayout>
    </TabLayout></Window>)");
  cairo_surface_t* s = view_.Render();
  // Page 0 is selected: its visible button paints blue in the top half, and the hidden button
  // leaves the tab's white background below.
  EXPECT_EQ(Pixel(s, 50, 25), 0xFF0000FFu);
  EXPECT_EQ(Pixel(s, 50, 75), 0xFFFFFFFFu);
  cairo_surface_destroy(s);
  EXPECT_EQ(view_.HitButton(50, 25)->name(), "b0");
  EXPECT_EQ(view_.HitButton(50, 75), nullptr);
  // No button is hit here, so PointerDown returns the layout's caption test.
  EXPECT_TRUE(view_.PointerDown(50, 75));  // caption area outside any button: a move
  view_.Find("tab")->SelectItem(1);
  // HitButton lays the tree out again, so the new page is hit without a paint in between.
  EXPECT_EQ(view_.HitButton(50, 25)->name(), "b1");
  s = view_.Render();
  EXPECT_EQ(Pixel(s, 50, 25), 0xFFFF0000u);
  cairo_surface_destroy(s);
}

TEST_F(SkinViewTest, ClickNeedsPressAndReleaseOnTheSameButton) {
  Load(R"(<Window size="100,100"><VerticalLayout>
      <Button name="a" height="50"/><Button name="b" height="50"/>
    </VerticalLayout></Window>)");
  std::vector<std::string> clicks;
  view_.on_notify = [&](const TNotifyUI& n) { clicks.push_back(n.type + ":" + n.sender->name()); };
  view_.PointerMove(10, 10);
  EXPECT_EQ(view_.hot()->name(), "a");
  EXPECT_FALSE(view_.PointerDown(10, 10));  // a button, not the caption
  view_.PointerMove(10, 70);
  // While a is held and the pointer is over b, hot_ is cleared rather than set to b.
  EXPECT_EQ(view_.hot(), nullptr);  // only the held button lights up
  view_.PointerUp(10, 70);          // released elsewhere: no click
  view_.PointerDown(10, 70);
  // Press and release both land on b (y 70 and 71), so this gives the only click.
  view_.PointerUp(10, 71);
  view_.PointerDown(10, 10);
  view_.Find("a")->SetVisible(false);  // the button went away under the pointer
  // The release is on a's spot, but a is hidden, so the hit test returns null and no click is
  // sent.
  view_.PointerUp(10, 10);
  EXPECT_EQ(clicks, (std::vector<std::string>{"click:b"}));
}

TEST_F(SkinViewTest, MissingPicturesAreListedAndSkipped) {
  Load(R"(<Window size="20,20"><Control bkcolor="#FF00FF00" bkimage="gone.png"/></Window>)", false);
  EXPECT_EQ(view_.MissingImages(), (std::vector<std::string>{"gone.png"}));
  cairo_surface_t* s = view_.Render();
  // The missing picture is skipped, so the green background stays.
  EXPECT_EQ(Pixel(s, 5, 5), 0xFF00FF00u);
  cairo_surface_destroy(s);
}

TEST(SkinView, MissingOrBrokenLayoutFailsTheLoad) {
  std::string bytes = ziptest::ZipBytes({{"bad.xml", "<Window size=\"1,1\">"}});
  ZipArchive zip;
  std::string err;
  ASSERT_TRUE(zip.Open(bytes.data(), bytes.size(), &err));
  SkinView v;
  // The layout file is not in the archive, so the read fails.
  EXPECT_FALSE(v.Load(zip, "", "none.xml", &err));
  EXPECT_FALSE(v.Load(zip, "", "bad.xml", &err));
  // The parse error carries the layout's file name.
  EXPECT_NE(err.find("bad.xml"), std::string::npos);
}

TEST(SkinView, FontFamiliesFallBackToAChineseFont) {
  EXPECT_EQ(FontFamilies("微软雅黑"),
            "微软雅黑,Microsoft YaHei,WenQuanYi Micro Hei,Noto Sans CJK SC,sans-serif");
  EXPECT_EQ(FontFamilies("Serif"), "Serif,sans-serif");
}

}  // namespace
}  // namespace skinui
