// Test support for the updater windows: a driver whose download is scripted by the test, and a
// fixture that runs the windows headless over the embedded skin.
#ifndef QORU_UPDATER_UPDATER_WND_TEST_SUPPORT_H_
#define QORU_UPDATER_UPDATER_WND_TEST_SUPPORT_H_

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "common/config_parser.h"
#include "skinui/testing/run_soon.h"
#include "skinui/window.h"
#include "updater/tamu_wnd_base.h"
#include "updater/zip_downloader.h"

namespace tamu::testing {

class ScriptedDriver : public ZipDownloader {
 public:
  explicit ScriptedDriver(const ZipDwCfg& cfg) : ZipDownloader(cfg) {}
  ~ScriptedDriver() override {
    Release();
    EndThread();
  }
  // The download thread runs `script` (it may call errorNotify and checkingNotify).
  std::function<void(ScriptedDriver*)> script;
  void ThreadProcMain() override {
    ++starts;
    if (script) script(this);
  }
  void DoInstall() override { ++installs; }
  void SetProgress(uint64_t done, uint64_t total) {
    info.downloadedSize = done;
    info.totalSize = total;
  }
  void SetOk() { downloadOk = true; }
  // A script may hold the thread until the test releases it.
  void Hold() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return released_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  void WaitIdle() {
    while (IsRunning()) usleep(1000);
  }
  std::atomic<int> starts{0};
  std::atomic<int> installs{0};

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
};

class HeadlessWindows : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ConfigParser::SetRole(ConfigParser::Role::kUpdater);
    skinui::InitHeadless();
    std::string err;
    ASSERT_TRUE(RegisterSkin(&err)) << err;
  }
  void TearDown() override { OverrideUiLanguage(-1); }

  // Clicks a control by name with a real press and release at its centre.
  static bool Click(skinui::WindowImplBase* w, const char* name) {
    skinui::Control* c = w->FindControl(name);
    if (!c || !c->visible()) return false;
    w->view().Layout();
    int x = (c->pos().left + c->pos().right) / 2, y = (c->pos().top + c->pos().bottom) / 2;
    if (w->view().HitButton(x, y) != c) return false;
    w->OnPointerDown(x, y);
    w->OnPointerUp(x, y);
    return true;
  }
  // Runs the message loop until the window posts its quit; -99 when none comes within `ms`.
  static int RunLoopWithin(unsigned ms = 5000) {
    guint guard = g_timeout_add(
        ms,
        [](gpointer) {
          skinui::PostQuitMessage(-99);
          return G_SOURCE_REMOVE;
        },
        nullptr);
    int code = skinui::RunMessageLoop();
    if (code != -99) g_source_remove(guard);
    return code;
  }
  // Runs `fn` from the message loop once it is idle (as user input would arrive).
  static void Soon(std::function<void()> fn) { skinui::testing::RunSoon(std::move(fn)); }
};

}  // namespace tamu::testing

#endif  // QORU_UPDATER_UPDATER_WND_TEST_SUPPORT_H_
