// The updater's skin archive as the program embeds it: every layout loads with all its pictures,
// and the controls sit where the windows' design puts them.
#include <gtest/gtest.h>

#include "skinui/skin_view.h"
#include "updater/skin_resource.h"

namespace {

// Each test opens the embedded archive from SkinArchiveData and SkinArchiveSize; a failed open
// stops the test and prints the reader's error text.
class SkinLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string err;
    ASSERT_TRUE(zip_.Open(tamu::SkinArchiveData(), tamu::SkinArchiveSize(), &err)) << err;
  }
  skinui::ZipArchive zip_;
};

TEST_F(SkinLayout, ArchiveHoldsTheLayoutsAndPictures) {
  for (const char* name :
       {"UpdaterWnd.xml", "UpdaterWnd_en.xml", "TipsBoxWnd.xml", "TipsBoxWnd_en.xml", "bg.png",
        "bg_blue.png", "bg_gray.png", "bg_red.png", "bg_white.png", "btn_close.png",
        "img_update.png", "img_download.png", "img_complete.png", "img_tip.png"}) {
    std::string bytes, err;
    // A name that cannot be read is reported with the reader's error text, and the loop goes on to
    // the rest.
    EXPECT_TRUE(zip_.Read(name, &bytes, &err)) << err;
  }
  for (const char* layout :
       {"UpdaterWnd.xml", "UpdaterWnd_en.xml", "TipsBoxWnd.xml", "TipsBoxWnd_en.xml"}) {
    skinui::SkinView v;
    std::string err;
    ASSERT_TRUE(v.Load(zip_, "", layout, &err)) << err;
    // An empty list means every picture the layout names was found. The message, and so front(),
    // is only evaluated when the list is non-empty.
    EXPECT_TRUE(v.MissingImages().empty()) << layout << ": " << v.MissingImages().front();
    // All four layouts, Chinese and English, share a 288 by 320 window.
    EXPECT_EQ(v.width(), 288);
    EXPECT_EQ(v.height(), 320);
    EXPECT_TRUE(v.spec().transparent);
  }
}

// pos is compared as {left, top, right, bottom}, the order the failure message prints.
struct Place {
  const char* layout;
  int page;  // tab page to select, -1 for none
  const char* control;
  skinui::Rect pos;
};

TEST_F(SkinLayout, ControlsSitWhereTheDesignPutsThem) {
  const Place places[] = {
      {"UpdaterWnd.xml", 0, "updaterTab", {12, 7, 237, 308}},
      {"UpdaterWnd.xml", 0, "closeButton", {244, 15, 268, 39}},
      {"UpdaterWnd.xml", 0, "up_tipMsg1", {43, 148, 245, 176}},
      {"UpdaterWnd.xml", 0, "up_tipMsg2", {43, 179, 245, 219}},
      {"UpdaterWnd.xml", 0, "updateButton", {51, 240, 237, 288}},
      {"UpdaterWnd.xml", 1, "dp_tipMsg1", {43, 147, 245, 175}},
      {"UpdaterWnd.xml", 1, "dp_tipMsg2", {43, 178, 245, 218}},
      {"UpdaterWnd.xml", 1, "downloadProgress", {51, 239, 237, 288}},
      {"UpdaterWnd.xml", 2, "fp_tipMsg1", {43, 151, 245, 179}},
      {"UpdaterWnd.xml", 2, "fp_tipMsg2", {60, 182, 228, 222}},
      {"UpdaterWnd_en.xml", 2, "fp_tipMsg2", {43, 182, 245, 222}},
      {"UpdaterWnd.xml", 2, "restartButton", {51, 243, 237, 291}},
      {"TipsBoxWnd.xml", -1, "tipMsg", {42, 147, 244, 175}},
      {"TipsBoxWnd.xml", -1, "stopButton", {51, 183, 237, 232}},
      {"TipsBoxWnd_en.xml", -1, "continueButton", {51, 240, 237, 289}},
  };
  for (const Place& p : places) {
    // Each row loads its layout afresh, so a tab selected for one row never carries into the next.
    skinui::SkinView v;
    std::string err;
    ASSERT_TRUE(v.Load(zip_, "", p.layout, &err)) << err;
    // The page is selected before Layout so that the positions measured are those of the shown
    // tab; rows with -1 never touch updaterTab.
    if (p.page >= 0) v.Find("updaterTab")->SelectItem(p.page);
    v.Layout();
    skinui::Control* c = v.Find(p.control);
    ASSERT_NE(c, nullptr) << p.control;
    const skinui::Rect& r = c->pos();
    EXPECT_EQ(r, p.pos) << p.layout << " " << p.control << ": " << r.left << "," << r.top << ","
                        << r.right << "," << r.bottom;
  }
}

TEST_F(SkinLayout, RetryButtonTakesTheProgressBarsPlaceWhenShown) {
  skinui::SkinView v;
  std::string err;
  ASSERT_TRUE(v.Load(zip_, "", "UpdaterWnd.xml", &err)) << err;
  v.Find("updaterTab")->SelectItem(1);
  EXPECT_FALSE(v.Find("retryButton")->visible());
  v.Find("downloadProgress")->SetVisible(false);
  v.Find("retryButton")->SetVisible(true);
  v.Layout();
  // The retry button takes exactly the progress bar's rectangle from the table, {51, 239, 237,
  // 288}.
  EXPECT_EQ(v.Find("retryButton")->pos(), (skinui::Rect{51, 239, 237, 288}));
  // The point (144, 260) lies inside it: 51 ≤ 144 ≤ 237 and 239 ≤ 260 ≤ 288.
  EXPECT_EQ(v.HitButton(144, 260), v.Find("retryButton"));
}

TEST_F(SkinLayout, TheUpdaterWindowDragsEverywhereAndThePromptNowhere) {
  skinui::SkinView u, t;
  std::string err;
  ASSERT_TRUE(u.Load(zip_, "", "UpdaterWnd_en.xml", &err));
  ASSERT_TRUE(t.Load(zip_, "", "TipsBoxWnd_en.xml", &err));
  // PointerDown's result is read as whether the press starts a window drag: true on the updater's
  // background, false on a button and anywhere on the prompt.
  EXPECT_TRUE(u.PointerDown(144, 100));
  EXPECT_FALSE(u.PointerDown(144, 260));  // a button, not the caption
  EXPECT_FALSE(t.PointerDown(144, 100));
}

}  // namespace
