/*
 * Checks LayoutTree on trees parsed from XML: fixed and shared stacking, the horizontal mirror,
 * tab pages sharing one area, and no negative sizes on overflow. Laid parses a layout and lays it
 * out at the window size; At fetches a control's position by name.
 */
#include "skinui/layout.h"

#include <gtest/gtest.h>

#include "skinui/layout_xml.h"

namespace skinui {
namespace {

WindowSpec Laid(const char* xml) {
  WindowSpec spec;
  std::string err;
  EXPECT_TRUE(ParseLayout(xml, &spec, &err)) << err;
  LayoutTree(spec.root.get(), Rect{0, 0, spec.width, spec.height});
  return spec;
}

// Assumes the name exists in the tree: FindByName's result is used without a null check.
Rect At(WindowSpec& s, const char* name) { return s.root->FindByName(name)->pos(); }

TEST(Layout, VerticalStacksFixedAndSharesTheRest) {
  WindowSpec s = Laid(R"(<Window size="100,200"><VerticalLayout inset="10,5,10,5">
      <Control name="a" height="20" padding="4,3,0,2"/>
      <Control name="flex1"/>
      <Control name="hidden" height="50" visible="false"/>
      <Control name="b" width="30" height="40"/>
      <Control name="flex2"/>
    </VerticalLayout></Window>)");
  EXPECT_EQ(At(s, "a"), (Rect{14, 8, 90, 28}));  // full width minus inset and left padding
  // 190 high inside; fixed 20+5 (paddings) + 40 = 65; the rest (125) is shared by two.
  EXPECT_EQ(At(s, "flex1"), (Rect{10, 30, 90, 92}));
  // Fixed width 30 from the inset left edge 10 gives right 40; top follows flex1's bottom 92, and
  // the height is 40.
  EXPECT_EQ(At(s, "b"), (Rect{10, 92, 40, 132}));
  EXPECT_EQ(At(s, "flex2"), (Rect{10, 132, 90, 194}));
}

TEST(Layout, HorizontalMirrorsVertical) {
  WindowSpec s = Laid(R"(<Window size="288,320"><HorizontalLayout inset="12,7,12,12">
      <Control name="tab" width="225"/>
      <Control width="7"/>
      <Control name="close" width="24" height="24" padding="0,8,0,0"/>
    </HorizontalLayout></Window>)");
  // 225 wide from the inset 12; with no height it spans 320 minus insets 7 and 12, so its bottom
  // is 308.
  EXPECT_EQ(At(s, "tab"), (Rect{12, 7, 237, 308}));
  // After tab ends at 237, the 7-pixel spacer puts close at 244; padding top 8 on inset 7 gives
  // top 15.
  EXPECT_EQ(At(s, "close"), (Rect{244, 15, 268, 39}));
}

TEST(Layout, TabPagesShareTheArea) {
  WindowSpec s = Laid(R"(<Window size="50,60"><TabLayout name="t" inset="1,2,3,4">
      <VerticalLayout name="p0"><Control name="x" height="10"/></VerticalLayout>
      <VerticalLayout name="p1"/>
    </TabLayout></Window>)");
  EXPECT_EQ(At(s, "p0"), (Rect{1, 2, 47, 56}));
  EXPECT_EQ(At(s, "p1"), (Rect{1, 2, 47, 56}));
  EXPECT_EQ(At(s, "x"), (Rect{1, 2, 47, 12}));
}

// Insets of 15 on a 20-pixel window clamp the area to 0 by 0 at (15,15). The 30-pixel child alone
// overflows it, so flex gets a share of 0.
TEST(Layout, OverfullStackNeverGivesNegativeSizes) {
  WindowSpec s = Laid(R"(<Window size="20,20"><VerticalLayout inset="15,15,15,15">
      <Control name="a" height="30"/><Control name="flex"/></VerticalLayout></Window>)");
  EXPECT_GE(At(s, "flex").Height(), 0);
  EXPECT_GE(At(s, "flex").Width(), 0);
}

}  // namespace
}  // namespace skinui
