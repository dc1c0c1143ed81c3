/*
 * Tests the skin window engine without a display: creating a window loads a layout from a
 * registered zip resource, a modal run returns the result of Close and disables the owner, the
 * message filter stops Escape, timers tick until killed, a quit ends both loops, and posted work
 * runs on the loop thread only while the window lives. SetUpTestSuite switches to headless mode
 * and registers the layout archive before any window is made. TestWnd records every message it
 * handles in `seen` and counts timer messages in `ticks`. Input is queued with Soon, so it runs
 * inside ShowModal or RunMessageLoop.
 */
#include "skinui/window.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/testing/zip_writer.h"
#include "skinui/testing/run_soon.h"

namespace skinui {
namespace {

constexpr int kRes = 77;

class TestWnd : public WindowImplBase {
 public:
  std::string GetWindowClassName() const override { return "skinui_test"; }
  std::string GetSkinFile() const override { return file; }
  int GetResourceID() const override { return kRes; }
  // Shows that the layout's controls can already be found when InitWindow runs.
  void InitWindow() override { init_saw_button = FindControl("ok") != nullptr; }
  void Notify(const TNotifyUI& msg) override {
    // Clicks on "ok" close with 1 and clicks on "no" close with 2; these are the results the modal
    // cases expect.
    if (msg.type == "click" && msg.sender->name() == "ok") Close(1);
    if (msg.type == "click" && msg.sender->name() == "no") Close(2);
  }
  // Setting `handled` keeps Escape out of HandleMessage; Close posts the close message, which
  // arrives later.
  intptr_t MessageHandler(unsigned msg, uintptr_t w, intptr_t, bool& handled) override {
    if (msg == kMsgKeyDown && w == kKeyEscape) {
      Close(2);
      handled = true;
    }
    return 0;
  }
  // Records the message and then forwards it, so the base class still acts on messages such as
  // close.
  intptr_t HandleMessage(unsigned msg, uintptr_t w, intptr_t l) override {
    seen.push_back(msg);
    if (msg == kMsgTimer) ++ticks;
    return WindowImplBase::HandleMessage(msg, w, l);
  }
  std::string file = "w.xml";
  bool init_saw_button = false;
  std::vector<unsigned> seen;
  int ticks = 0;
};

class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitHeadless();
    // The string is static because SetResourceZip needs the bytes to outlive every window. Two
    // 50-high buttons are stacked in a 100x100 window, so a press at y 5 hits "ok" and a press at
    // y 75 hits "no".
    static std::string bytes = ziptest::ZipBytes({{"w.xml", R"(<Window size="100,100">
        <VerticalLayout><Button name="ok" height="50"/><Button name="no" height="50"/>
        </VerticalLayout></Window>)"}});
    std::string err;
    ASSERT_TRUE(SetResourceZip(kRes, bytes.data(), bytes.size(), &err)) << err;
  }
  // Runs `fn` from the loop once it is running (as input would arrive).
  static void Soon(std::function<void()> fn) { skinui::testing::RunSoon(std::move(fn)); }
};

TEST_F(WindowTest, CreateLoadsTheSkinAndRunsInitWindow) {
  TestWnd w;
  ASSERT_TRUE(w.Create(nullptr, "t", CreateOptions{}));
  EXPECT_TRUE(w.init_saw_button);
  EXPECT_TRUE(w.IsVisible());
  TestWnd missing;
  missing.file = "none.xml";
  EXPECT_FALSE(missing.Create(nullptr, "t", CreateOptions{}));
  EXPECT_NE(missing.last_error().find("none.xml"), std::string::npos);
}

TEST_F(WindowTest, ModalRunReturnsTheCloseResultAndDisablesTheOwner) {
  TestWnd owner, dlg;
  ASSERT_TRUE(owner.Create(nullptr, "owner", CreateOptions{}));
  ASSERT_TRUE(dlg.Create(&owner, "dlg", CreateOptions{}));
  struct Case {
    std::function<void()> input;
    int result;
  } cases[] = {
      {[&] { dlg.OnKeyDown(kKeyEscape); }, 2},  // the message filter
      {[&] {
         dlg.OnPointerDown(5, 5);
         dlg.OnPointerUp(5, 5);
       },
       1},
      {[&] {
         dlg.OnPointerDown(5, 75);
         dlg.OnPointerUp(5, 75);
       },
       2},
      {[&] { dlg.PostMessage(kMsgClose, 0, 0); }, 0},  // closed some other way
  };
  for (const Case& c : cases) {
    bool owner_enabled = true;
    // Runs inside ShowModal, so it reads the owner's state while the dialog is modal; that state
    // must be disabled, and the owner must be enabled again once ShowModal returns.
    Soon([&] {
      owner_enabled = owner.enabled();
      c.input();
    });
    EXPECT_EQ(dlg.ShowModal(), c.result);
    EXPECT_FALSE(owner_enabled);
    EXPECT_TRUE(owner.enabled());
    EXPECT_FALSE(dlg.InModal());
  }
  // Input to a disabled owner is ignored.
  owner.SetEnabled(false);
  owner.OnKeyDown(kKeyEscape);
  RunPending();
  EXPECT_TRUE(owner.seen.empty());
}

TEST_F(WindowTest, KeysThatTheFilterLeavesReachHandleMessage) {
  TestWnd w;
  ASSERT_TRUE(w.Create(nullptr, "t", CreateOptions{}));
  // 'a' passes the filter and is handled at once, without waiting for the loop.
  w.OnKeyDown('a');
  w.OnKeyDown(kKeyEscape);  // filtered: posts a close instead
  EXPECT_EQ(w.seen, (std::vector<unsigned>{kMsgKeyDown}));
  // The close that Escape posted is handled only when pending work runs.
  RunPending();
  EXPECT_EQ(w.seen, (std::vector<unsigned>{kMsgKeyDown, kMsgClose}));
}

TEST_F(WindowTest, TimersTickUntilKilledAndQuitEndsTheLoop) {
  TestWnd w;
  ASSERT_TRUE(w.Create(nullptr, "t", CreateOptions{}));
  // A 5 ms period against a quit at 60 ms; the lower bound of 3 ticks leaves room for slow
  // scheduling.
  w.SetTimer(1121, 5);
  EXPECT_TRUE(w.HasTimer(1121));
  Soon([] {});
  g_timeout_add(
      60,
      [](gpointer p) {
        // Runs on the loop: kills the timer before ending the loop with code 7.
        auto* wnd = static_cast<TestWnd*>(p);
        wnd->KillTimer(1121);
        PostQuitMessage(7);
        return G_SOURCE_REMOVE;
      },
      &w);
  EXPECT_EQ(RunMessageLoop(), 7);
  EXPECT_GE(w.ticks, 3);
  int ticks = w.ticks;
  // Waits 30 ms, six timer periods, so a timer that was still alive would tick during RunPending.
  g_usleep(30000);
  RunPending();
  EXPECT_EQ(w.ticks, ticks);
  EXPECT_FALSE(w.HasTimer(1121));
}

TEST_F(WindowTest, QuitEndsAModalRunToo) {
  TestWnd owner, dlg;
  ASSERT_TRUE(owner.Create(nullptr, "owner", CreateOptions{}));
  ASSERT_TRUE(dlg.Create(&owner, "dlg", CreateOptions{}));
  Soon([] { PostQuitMessage(3); });
  // The quit ends the modal run without a click on "no".
  EXPECT_NE(dlg.ShowModal(), 2);
  // The quit is still pending after the modal run, so RunMessageLoop returns 3 at once.
  EXPECT_EQ(RunMessageLoop(), 3);  // the quit stays posted for the outer loop
}

TEST_F(WindowTest, WorkPostedFromOtherThreadsRunsOnTheWindowThreadWhileTheWindowLives) {
  auto w = std::make_unique<TestWnd>();
  ASSERT_TRUE(w->Create(nullptr, "t", CreateOptions{}));
  std::thread::id loop_thread = std::this_thread::get_id();
  std::atomic<int> ran{0};
  std::atomic<bool> wrong_thread{false};
  WindowPoster poster = w->poster();
  std::vector<std::thread> threads;
  // Four threads post 100 items each, 400 in all; the threads only queue the work, and it runs
  // later in RunPending on the test thread.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        poster.Post([&](WindowImplBase*) {
          if (std::this_thread::get_id() != loop_thread) wrong_thread = true;
          ++ran;
        });
      }
    });
  }
  for (auto& t : threads) t.join();
  RunPending();
  EXPECT_EQ(ran, 400);
  EXPECT_FALSE(wrong_thread);
  // After the window has gone, posted work is dropped, also work queued before.
  poster.Post([&](WindowImplBase*) { ++ran; });
  w.reset();
  EXPECT_FALSE(poster.Post([&](WindowImplBase*) { ++ran; }));
  RunPending();
  EXPECT_EQ(ran, 400);
}

}  // namespace
}  // namespace skinui
