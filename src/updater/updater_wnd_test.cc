/*
 * Drives CUpdaterWnd headless through the test-support fixture: controls are found by name and
 * clicked with real pointer presses, while timer ticks and close messages are dispatched by hand.
 * Download tests hand the window a ScriptedDriver whose thread runs a script the test sets,
 * holding or reporting checks and errors, while the test sets byte counts and the success flag
 * directly. Reports from the thread only take effect when the test runs pending window work, and
 * the quit a window posts is read back through RunLoopWithin. A second fixture swaps in a skin
 * without the named controls and restores the registered skin afterwards.
 */
#include "updater/updater_wnd.h"

#include <gtest/gtest.h>

#include "common/testing/zip_writer.h"
#include "updater/download/http_download.h"
#include "updater/skin_resource.h"
#include "updater/tips_box_wnd.h"
#include "updater/updater_wnd_test_support.h"

namespace tamu::testing {
namespace {

using skinui::kMsgClose;
using skinui::kMsgTimer;

// Builds a config with the forced level and version given; the zip path points into the test temp
// folder.
ZipDwCfg Cfg(int forced, const std::string& version = "2.1.0") {
  ZipDwCfg cfg;
  cfg.forcedUpdate = forced;
  cfg.newVersion = version;
  cfg.zipPath = ::testing::TempDir() + "update.zip";
  return cfg;
}

class UpdaterWnd : public HeadlessWindows {
 protected:
  // These helpers dereference FindControl's result, so they suit only the full skin where every
  // named control exists.
  std::string Text(CUpdaterWnd& w, const char* name) { return w.FindControl(name)->text(); }
  bool Shown(CUpdaterWnd& w, const char* name) { return w.FindControl(name)->visible(); }
  int Page(CUpdaterWnd& w) { return w.FindControl("updaterTab")->selected(); }
  // Delivers one progress-timer tick at once instead of waiting the real second.
  void Tick(CUpdaterWnd& w) { w.Dispatch(kMsgTimer, CUpdaterWnd::kProgressTimer, 0); }
};

TEST_F(UpdaterWnd, OpensOnTheOfferInEitherLanguage) {
  struct Case {
    int chinese, forced;
    std::string version, title, offer;
  } cases[] = {
      {1, 0, "2.1.0", "升级程序", "发现新版本 V2.1.0"},
      {0, 1, "2.1.0", "Update Program", "new version: V2.1.0"},
      {1, 2, "", "升级程序", "发现新版本 V"},
      {0, 0, "", "Update Program", "new version: V"},
  };
  // Forced levels 1 and 2 both hide the close button, and an empty version leaves the bare prefix
  // as the offer line.
  for (const Case& c : cases) {
    OverrideUiLanguage(c.chinese);
    CUpdaterWnd w(0, Cfg(c.forced, c.version), nullptr);
    ASSERT_TRUE(w.IsCreated()) << w.last_error();
    EXPECT_EQ(w.GetWindowClassName(), "tamu_updater_wnd_class_name");
    EXPECT_EQ(w.title(), c.title);
    EXPECT_EQ(Page(w), 0);
    EXPECT_EQ(Text(w, "up_tipMsg2"), c.offer);
    EXPECT_EQ(Shown(w, "closeButton"), c.forced <= 0);
    EXPECT_FALSE(w.downloading());
    // Checks that both wrap bits are set on each of the three note labels.
    for (const char* n : {"up_tipMsg2", "dp_tipMsg2", "fp_tipMsg2"}) {
      EXPECT_EQ(w.FindControl(n)->text_style & (skinui::kWordBreak | skinui::kEditControl),
                skinui::kWordBreak | skinui::kEditControl);
    }
  }
}

TEST_F(UpdaterWnd, OverlongVersionIsCutToTheLineWithoutSplittingACharacter) {
  std::string version;
  // 300 copies of a three-byte character, more than the limit leaves room for in either language.
  for (int i = 0; i < 300; ++i) version += "版";
  for (bool chinese : {true, false}) {
    std::string line = CUpdaterWnd::OfferText(version, chinese);
    size_t points = 0;
    // Counts code points by skipping UTF-8 continuation bytes (top bits 10).
    for (unsigned char c : line) points += (c & 0xC0) != 0x80;
    // Prefix plus cut version fill exactly kOfferLineMax code points in both languages.
    EXPECT_EQ(points, CUpdaterWnd::kOfferLineMax);
    EXPECT_EQ(line.substr(line.size() - 3), "版");  // ends on a whole character
  }
  EXPECT_EQ(CUpdaterWnd::OfferText("2.0", true), "发现新版本 V2.0");
}

TEST_F(UpdaterWnd, PercentUses64BitArithmeticAndZeroForNoTotal) {
  struct Case {
    uint64_t done, total;
    unsigned pct;
  } cases[] = {{0, 0, 0},
               {5, 0, 0},
               {42, 100, 42},
               {100, 100, 100},
               {3000000000ull, 6000000000ull, 50},  // past 32 bits
               {150, 100, 150}};                    // sections read past their end
  // Percent itself does not cap: 150 of 100 stays 150, and it is UpdateProgress that limits the
  // shown value.
  for (const Case& c : cases) EXPECT_EQ(CUpdaterWnd::Percent(c.done, c.total), c.pct);
}

TEST_F(UpdaterWnd, ProgressNeverShowsMoreThan98) {
  for (int chinese : {1, 0}) {
    OverrideUiLanguage(chinese);
    CUpdaterWnd w(0, Cfg(0), nullptr);
    for (auto [in, shown] :
         {std::pair{0u, 0}, {42u, 42}, {98u, 98}, {99u, 98}, {100u, 98}, {4000000000u, 98}}) {
      w.UpdateProgress(in);
      EXPECT_EQ(w.FindControl("downloadProgress")->value, shown);
      EXPECT_EQ(Text(w, "downloadProgress"), (chinese ? "下载" : "") + std::to_string(shown) + "%");
    }
    // With no driver the success check is skipped, so the page stays on the offer.
    EXPECT_EQ(Page(w), 0);  // no driver: never finished
  }
}

TEST_F(UpdaterWnd, DownloadRunsToTheFinishPage) {
  for (int forced : {0, 1}) {
    OverrideUiLanguage(1);
    auto driver = std::make_shared<ScriptedDriver>(Cfg(forced));
    CUpdaterWnd w(0, Cfg(forced), driver);
    ASSERT_TRUE(Click(&w, "updateButton"));
    EXPECT_EQ(Page(w), 1);
    EXPECT_TRUE(w.downloading());
    EXPECT_TRUE(w.HasTimer(CUpdaterWnd::kProgressTimer));
    // The empty script returns at once; waiting for the thread to end makes the start count stable
    // before it is read.
    driver->WaitIdle();
    EXPECT_EQ(driver->starts, 1);
    EXPECT_EQ(Shown(w, "closeButton"), forced == 0);

    // 420 of 1000 shows 42%; then a total of 0 shows 0 rather than dividing by zero.
    driver->SetProgress(420, 1000);
    Tick(w);
    EXPECT_EQ(Text(w, "downloadProgress"), "下载42%");
    driver->SetProgress(0, 0);
    Tick(w);
    EXPECT_EQ(w.FindControl("downloadProgress")->value, 0);

    driver->SetProgress(1000, 1000);
    driver->SetOk();
    Tick(w);
    EXPECT_EQ(Text(w, "downloadProgress"), "下载98%");  // the bar is set, then the page turns
    EXPECT_EQ(Page(w), 2);
    EXPECT_FALSE(w.downloading());
    EXPECT_FALSE(w.HasTimer(CUpdaterWnd::kProgressTimer));
    // The forced note replaces the skin's; the unforced text is the note the skin itself holds.
    EXPECT_EQ(Text(w, "fp_tipMsg2"), forced ? "重启客户端完成安装" : "重启后自动安装");
    EXPECT_EQ(Shown(w, "closeButton"), forced == 0);

    ASSERT_TRUE(Click(&w, "restartButton"));
    EXPECT_EQ(driver->installs, 1);
    EXPECT_EQ(RunLoopWithin(), 0);  // the restart posted the quit
  }
}

TEST_F(UpdaterWnd, DriverReportsArriveOnTheWindowThread) {
  OverrideUiLanguage(0);
  auto driver = std::make_shared<ScriptedDriver>(Cfg(1));
  CUpdaterWnd w(0, Cfg(1), driver);
  // The checking report is posted, so its effect waits until RunPending runs the window's queued
  // work.
  driver->script = [](ScriptedDriver* d) { d->checkingNotify(); };
  ASSERT_TRUE(Click(&w, "updateButton"));
  driver->WaitIdle();
  EXPECT_EQ(Text(w, "dp_tipMsg1"), "downloading...");  // nothing changes off the window thread
  skinui::RunPending();
  EXPECT_EQ(Text(w, "dp_tipMsg1"), "checking files...");

  driver->script = [](ScriptedDriver* d) { d->errorNotify(-3); };
  ASSERT_FALSE(Click(&w, "retryButton"));  // hidden until a failure
  // The retry button is hidden, so the download is restarted directly; the first thread has ended,
  // so the new error callback is bound and a second thread starts.
  w.StartDownload();
  driver->WaitIdle();
  skinui::RunPending();
  EXPECT_EQ(Text(w, "dp_tipMsg1"), "download failed!");
  EXPECT_FALSE(Shown(w, "downloadProgress"));
  EXPECT_TRUE(Shown(w, "retryButton"));
  EXPECT_TRUE(Shown(w, "closeButton"));  // also for a forced update
  EXPECT_FALSE(w.downloading());
  EXPECT_FALSE(w.HasTimer(CUpdaterWnd::kProgressTimer));
}

TEST_F(UpdaterWnd, RetryResetsThePageAndStartsNoSecondThread) {
  OverrideUiLanguage(1);
  auto driver = std::make_shared<ScriptedDriver>(Cfg(1));
  CUpdaterWnd w(0, Cfg(1), driver);
  // The error is posted while Hold keeps the thread running, so retry comes with the old thread
  // still alive.
  driver->script = [](ScriptedDriver* d) {
    d->errorNotify(-7);  // reported while the thread still runs
    d->Hold();
  };
  ASSERT_TRUE(Click(&w, "updateButton"));
  // Puts a nonzero value on the bar so the retry's reset to 0 can be seen.
  w.UpdateProgress(30);
  while (!Shown(w, "retryButton")) skinui::RunPending();
  ASSERT_TRUE(Click(&w, "retryButton"));
  // The config is forced, so retry hides the close button that the failure showed.
  EXPECT_FALSE(Shown(w, "closeButton"));
  EXPECT_EQ(Text(w, "dp_tipMsg1"), "下载中...");
  EXPECT_TRUE(Shown(w, "downloadProgress"));
  EXPECT_EQ(w.FindControl("downloadProgress")->value, 0);
  EXPECT_EQ(Text(w, "downloadProgress"), "");
  EXPECT_FALSE(Shown(w, "retryButton"));
  EXPECT_TRUE(w.downloading());
  EXPECT_TRUE(w.HasTimer(CUpdaterWnd::kProgressTimer));  // the timer restarts all the same
  driver->Release();
  driver->WaitIdle();
  // StartDownload saw the held thread still running and started no other, leaving the update
  // click's start as the only one.
  EXPECT_EQ(driver->starts, 1);
}

TEST_F(UpdaterWnd, ReportsAfterTheWindowHasGoneAreDropped) {
  // The thread holds until after the window is destroyed at the end of the block, then reports
  // twice; the pending work must not reach the dead window.
  auto driver = std::make_shared<ScriptedDriver>(Cfg(0));
  driver->script = [](ScriptedDriver* d) {
    d->Hold();
    d->checkingNotify();
    d->errorNotify(-5);
  };
  {
    CUpdaterWnd w(0, Cfg(0), driver);
    ASSERT_TRUE(Click(&w, "updateButton"));
  }
  driver->Release();
  driver->WaitIdle();
  skinui::RunPending();  // nothing left to run into a dead window
  SUCCEED();
}

TEST_F(UpdaterWnd, CloseButtonAsksDuringADownloadOnly) {
  OverrideUiLanguage(1);
  auto driver = std::make_shared<ScriptedDriver>(Cfg(0));
  driver->script = [](ScriptedDriver* d) { d->Hold(); };
  CUpdaterWnd w(0, Cfg(0), driver);
  ASSERT_TRUE(Click(&w, "updateButton"));

  // "继续下载": the prompt closes with 1 and nothing changes.
  std::string prompt_class;
  bool owner_disabled = false;
  // Runs from the idle loop while ShowModal blocks: it reads the prompt's class, whether the owner
  // is disabled during the modal, then presses continue.
  Soon([&] {
    skinui::WindowImplBase* p = skinui::ActiveModalWindow();
    ASSERT_NE(p, nullptr);
    prompt_class = p->GetWindowClassName();
    owner_disabled = !w.enabled();
    Click(p, "continueButton");
  });
  ASSERT_TRUE(Click(&w, "closeButton"));
  EXPECT_EQ(prompt_class, "tamu_updater_tips_wnd_class_name");
  EXPECT_TRUE(owner_disabled);
  EXPECT_TRUE(w.enabled());
  EXPECT_TRUE(w.downloading());
  // Continuing leaves the download running and requests no stop.
  EXPECT_FALSE(driver->http()->stopRequested());

  // Enter in the prompt continues too; Escape stops.
  Soon([] { skinui::ActiveModalWindow()->OnKeyDown(skinui::kKeyReturn); });
  ASSERT_TRUE(Click(&w, "closeButton"));
  EXPECT_TRUE(w.downloading());
  Soon([] { skinui::ActiveModalWindow()->OnKeyDown(skinui::kKeyEscape); });
  ASSERT_TRUE(Click(&w, "closeButton"));
  EXPECT_FALSE(w.downloading());
  EXPECT_TRUE(driver->http()->stopRequested());  // the user stop
  EXPECT_EQ(RunLoopWithin(), 0);
}

TEST_F(UpdaterWnd, CloseButtonOnTheOfferEndsWithoutAsking) {
  // On the offer page downloading_ is false, so the close button opens no prompt.
  CUpdaterWnd w(0, Cfg(0), nullptr);
  ASSERT_TRUE(Click(&w, "closeButton"));
  EXPECT_EQ(skinui::ActiveModalWindow(), nullptr);
  EXPECT_EQ(RunLoopWithin(), 0);
}

TEST_F(UpdaterWnd, KeysAndCloseMessagesEndAtOnceEvenDuringADownload) {
  auto driver = std::make_shared<ScriptedDriver>(Cfg(0));
  driver->script = [](ScriptedDriver* d) { d->Hold(); };
  // 0 stands for a close message; Escape and Return keys end the window at once too, with the
  // download held and no prompt opened.
  for (unsigned key : {skinui::kKeyEscape, skinui::kKeyReturn, 0u}) {
    CUpdaterWnd w(0, Cfg(0), driver);
    ASSERT_TRUE(Click(&w, "updateButton"));
    if (key) {
      w.OnKeyDown(key);
    } else {
      w.PostMessage(kMsgClose, 0, 0);  // Alt+F4, or a close sent by another program
    }
    EXPECT_EQ(RunLoopWithin(), 0);
    EXPECT_EQ(skinui::ActiveModalWindow(), nullptr);
  }
}

TEST_F(UpdaterWnd, WithoutADriverButtonsOnlyChangePages) {
  CUpdaterWnd w(0, Cfg(0), nullptr);
  // Without a driver the update click still turns the page but arms no timer; the direct
  // ErrorNotify then shows the retry button, and retry restarts nothing.
  ASSERT_TRUE(Click(&w, "updateButton"));
  EXPECT_EQ(Page(w), 1);
  EXPECT_FALSE(w.HasTimer(CUpdaterWnd::kProgressTimer));
  w.ErrorNotify(-4);
  ASSERT_TRUE(Click(&w, "retryButton"));
  EXPECT_FALSE(w.HasTimer(CUpdaterWnd::kProgressTimer));
  // Selects the finish page by hand, since no driver can report success, so the restart button
  // becomes clickable.
  w.FindControl("updaterTab")->SelectItem(2);
  ASSERT_TRUE(Click(&w, "restartButton"));
  EXPECT_EQ(RunLoopWithin(), 0);
}

TEST_F(UpdaterWnd, ErrorTexts) {
  EXPECT_EQ(CUpdaterWnd::ErrorText(-1), "get update file length is zero");
  EXPECT_EQ(CUpdaterWnd::ErrorText(-2), "open dst write file failed.");
  EXPECT_EQ(CUpdaterWnd::ErrorText(-3), "combine file wrong.");
  EXPECT_EQ(CUpdaterWnd::ErrorText(-4), "download file size is not enough");
  EXPECT_EQ(CUpdaterWnd::ErrorText(-5), "get zip md5 wrong");
  // Codes outside -1 to -5 have no text, including -6, -7, 0 and positive codes.
  for (int code : {-7, -6, 0, 1, 5}) EXPECT_EQ(CUpdaterWnd::ErrorText(code), "");
}

}  // namespace
}  // namespace tamu::testing

namespace tamu::testing {
namespace {

// A skin whose layouts lack every named control (and the prompt's layout altogether): each use
// of a control is skipped, nothing crashes, and the prompt that cannot open does not stop.
class BareSkin : public HeadlessWindows {
 protected:
  void SetUp() override {
    // The zip holds only UpdaterWnd.xml, with one button named other and no layout for the prompt;
    // Chinese UI makes the window load that file.
    static const std::string zip = ziptest::ZipBytes(
        {{"UpdaterWnd.xml",
          "<Window size=\"100,100\"><VerticalLayout><Button name=\"other\"/></VerticalLayout>"
          "</Window>"}});
    std::string err;
    ASSERT_TRUE(skinui::SetResourceZip(kSkinResourceId, zip.data(), zip.size(), &err)) << err;
    OverrideUiLanguage(1);
  }
  void TearDown() override {
    std::string err;
    // Re-registers the embedded skin for later tests and resets the UI language.
    RegisterSkin(&err);
    OverrideUiLanguage(-1);
  }
};

TEST_F(BareSkin, MissingControlsAreSkippedAndAMissingPromptDoesNotStop) {
  auto driver = std::make_shared<ScriptedDriver>(Cfg(1));
  driver->script = [](ScriptedDriver* d) {
    d->checkingNotify();
    d->errorNotify(-2);
  };
  CUpdaterWnd w(0, Cfg(1), driver);
  ASSERT_TRUE(w.IsCreated()) << w.last_error();
  // Free controls carrying the button names feed clicks through Notify, since the skin has no such
  // controls to press.
  skinui::Control fake_close(skinui::ControlKind::kButton);
  fake_close.SetName("closeButton");
  skinui::Control fake_update(skinui::ControlKind::kButton);
  fake_update.SetName("updateButton");
  w.Notify(skinui::TNotifyUI{"click", &fake_update});  // starts the download all the same
  EXPECT_TRUE(w.downloading());
  driver->WaitIdle();
  skinui::RunPending();  // checking text and failure: no controls to change
  EXPECT_FALSE(w.downloading());
  driver->SetProgress(10, 10);
  driver->SetOk();
  // With every control missing, the progress text and the success page turn only meet null
  // pointers and are skipped.
  w.UpdateProgress(100);
  w.Dispatch(kMsgTimer, CUpdaterWnd::kProgressTimer, 0);

  w.Notify(skinui::TNotifyUI{"click", &fake_update});
  w.Notify(skinui::TNotifyUI{"click", &fake_close});  // the prompt has no layout: no stop
  EXPECT_FALSE(driver->http()->stopRequested());
  EXPECT_TRUE(w.downloading());  // the window stays
  driver->WaitIdle();
  skinui::RunPending();
  w.Notify(skinui::TNotifyUI{"click", &fake_close});  // after the failure: ends
  EXPECT_EQ(RunLoopWithin(), 0);

  // The prompt fails to create for lack of a layout, and its ShowModal answer is not the stop
  // value 2.
  CTipsBoxWnd prompt(&w);
  EXPECT_FALSE(prompt.IsCreated());
  EXPECT_NE(prompt.ShowModal(), 2);
}

}  // namespace
}  // namespace tamu::testing
