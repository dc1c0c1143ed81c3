/*
 * Exercises ParseLayout and ParseColor on a full layout, caption bounds, a table of broken inputs
 * with an expected error fragment each, very deep nesting, and colour strings.
 */
#include "skinui/layout_xml.h"

#include <gtest/gtest.h>

namespace skinui {
namespace {

TEST(LayoutXml, ReadsWindowFontsAndControls) {
  WindowSpec spec;
  std::string err;
  ASSERT_TRUE(ParseLayout(R"(<?xml version="1.0" encoding="UTF-8"?>
<Window size="288,320" caption="0,0,0,320" bktrans="true">
  <Font id="1" name="微软雅黑" size="20" bold="true"/>
  <Font id="3" name="微软雅黑" size="14"/>
  <HorizontalLayout bkimage="bg.png" inset="12,7,12,12">
    <TabLayout name="tab" width="225">
      <VerticalLayout name="page0">
        <Label name="msg" width="202" height="40" padding="31,0,31,0" font="3"
               textcolor="#FF333333" align="center" wordbreak="true" text="发现新版本 V2.0"/>
        <Progress name="bar" bkimage="g.png" foreimage="b.png" isstretchfore="false" min="0"
                  max="100" value="7" textpadding="40,14,40,13"/>
        <Button name="retry" visible="false" textcolor="0xFFFFFFFF" normalimage="r.png"/>
      </VerticalLayout>
    </TabLayout>
  </HorizontalLayout>
</Window>)",
                          &spec, &err))
      << err;
  EXPECT_EQ(spec.width, 288);
  EXPECT_EQ(spec.height, 320);
  EXPECT_TRUE(spec.transparent);
  // Caption right 0 and bottom 320 cover the whole 288 by 320 window, so the last pixel (287, 319)
  // is inside.
  EXPECT_TRUE(spec.InCaption(287, 319));
  EXPECT_EQ(spec.Font(1).size, 20);
  EXPECT_TRUE(spec.Font(1).bold);
  EXPECT_EQ(spec.Font(3).family, "微软雅黑");
  // -1 matches no id, so Font falls back to the first declared font, id 1.
  EXPECT_EQ(spec.Font(-1).id, 1);  // the first font is the default
  Control* msg = spec.root->FindByName("msg");
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(msg->text(), "发现新版本 V2.0");
  EXPECT_EQ(msg->padding, (Rect{31, 0, 31, 0}));
  EXPECT_EQ(msg->text_color, 0xFF333333u);
  // align="center" set kAlignCenter, and wordbreak="true" swapped kSingleLine for kWordBreak.
  EXPECT_EQ(msg->text_style & (kAlignCenter | kWordBreak | kSingleLine), kAlignCenter | kWordBreak);
  Control* bar = spec.root->FindByName("bar");
  EXPECT_EQ(bar->kind(), ControlKind::kProgress);
  EXPECT_FALSE(bar->stretch_fore);
  EXPECT_EQ(bar->value, 7);
  EXPECT_EQ(bar->text_padding, (Rect{40, 14, 40, 13}));
  EXPECT_FALSE(spec.root->FindByName("retry")->visible());
  EXPECT_EQ(spec.root->FindByName("retry")->text_color, 0xFFFFFFFFu);
  EXPECT_EQ(spec.root->FindByName("nothing"), nullptr);
}

TEST(LayoutXml, CaptionAreaBounds) {
  WindowSpec spec;
  std::string err;
  ASSERT_TRUE(
      ParseLayout(R"(<Window size="100,80" caption="0,0,0,0"><Control/></Window>)", &spec, &err));
  // Bottom 0 makes the y range [0, 0) empty.
  EXPECT_FALSE(spec.InCaption(0, 0));  // no caption area at all
  ASSERT_TRUE(
      ParseLayout(R"(<Window size="100,80" caption="5,0,10,30"><Control/></Window>)", &spec, &err));
  EXPECT_TRUE(spec.InCaption(5, 0));
  // 89 is the last x inside, since 100 - 10 = 90 is excluded; y 29 is the last row above bottom
  // 30.
  EXPECT_TRUE(spec.InCaption(89, 29));
  // 90 is the excluded right edge, 4 lies left of 5, and y 30 equals the excluded bottom.
  EXPECT_FALSE(spec.InCaption(90, 10));
  EXPECT_FALSE(spec.InCaption(4, 10));
  EXPECT_FALSE(spec.InCaption(50, 30));
}

TEST(LayoutXml, RefusesBrokenLayouts) {
  // Each why is matched as a substring of err. For example, "bad window size" matches the message
  // built from the window attribute name size.
  struct Case {
    const char* xml;
    const char* why;
  } cases[] = {
      {"", "is not XML"},
      {"<Window size=\"1,1\"><Control>", "is not XML"},
      {"<Dialog size=\"1,1\"><Control/></Dialog>", "no Window"},
      {"<Window><Control/></Window>", "no size"},
      {"<Window size=\"1\"><Control/></Window>", "bad window size"},
      {"<Window size=\"0,5\"><Control/></Window>", "bad window size"},
      {"<Window size=\"1,1\"/>", "no controls"},
      {"<Window size=\"1,1\"><Control/><Control/></Window>", "more than one root"},
      {"<Window size=\"1,1\"><Slider/></Window>", "unknown control Slider"},
      {"<Window size=\"1,1\"><Control hieght=\"3\"/></Window>", "unknown attribute hieght"},
      {"<Window size=\"1,1\"><Control height=\"3px\"/></Window>", "bad value of height"},
      {"<Window size=\"1,1\"><Control height=\"-3\"/></Window>", "bad value of height"},
      {"<Window size=\"1,1\"><Control width=\"99999999999\"/></Window>", "bad value of width"},
      {"<Window size=\"1,1\"><Control padding=\"1,2,3\"/></Window>", "bad value of padding"},
      {"<Window size=\"1,1\"><Control padding=\"1,2,3,4,5\"/></Window>", "bad value of padding"},
      {"<Window size=\"1,1\"><Label textcolor=\"red\"/></Window>", "bad value of textcolor"},
      {"<Window size=\"1,1\"><Label align=\"middle\"/></Window>", "bad value of align"},
      {"<Window size=\"1,1\"><Label visible=\"yes\"/></Window>", "bad value of visible"},
      {"<Window size=\"1,1\"><Label><Control/></Label></Window>", "cannot hold"},
      {"<Window size=\"1,1\"><Font size=\"0\"/><Control/></Window>", "bad font size"},
  };
  // A fresh spec and err for each case. Besides failing, err must contain the why text, so a case
  // refused for the wrong reason still fails the test.
  for (const Case& c : cases) {
    WindowSpec spec;
    std::string err;
    EXPECT_FALSE(ParseLayout(c.xml, &spec, &err)) << c.xml;
    EXPECT_NE(err.find(c.why), std::string::npos) << c.xml << " -> " << err;
  }
}

TEST(LayoutXml, DeepNestingIsRefusedNotRecursedWithoutBound) {
  std::string xml = "<Window size=\"1,1\">";
  // Only the failure is checked; the 200 levels built here are far past ParseControl's limit of
  // 64.
  for (int i = 0; i < 200; ++i) xml += "<VerticalLayout>";
  for (int i = 0; i < 200; ++i) xml += "</VerticalLayout>";
  xml += "</Window>";
  WindowSpec spec;
  std::string err;
  EXPECT_FALSE(ParseLayout(xml, &spec, &err));
}

TEST(LayoutXml, Colors) {
  uint32_t c = 0;
  EXPECT_TRUE(ParseColor("#FF333333", &c));
  EXPECT_EQ(c, 0xFF333333u);
  EXPECT_TRUE(ParseColor("#336699", &c));
  EXPECT_EQ(c, 0xFF336699u);
  EXPECT_TRUE(ParseColor("0x80ffffff", &c));
  EXPECT_EQ(c, 0x80FFFFFFu);
  // "" and "#" have no digits, "#12345" and "#FF3333333" have the wrong digit count, "#GG333333"
  // holds non-hex digits, and "333333" has no prefix.
  for (const char* bad : {"", "#", "#12345", "#GG333333", "333333", "#FF3333333"}) {
    EXPECT_FALSE(ParseColor(bad, &c)) << bad;
  }
}

}  // namespace
}  // namespace skinui
