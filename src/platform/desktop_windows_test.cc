#include "platform/desktop_windows.h"

// gtest before Xlib: Xlib's macros (None, Bool) would break gtest's templates.
#include <gtest/gtest.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <string>

#include "platform/key_state.h"
#include "common/testing/test_support.h"

namespace {

// A top-level window of this test process, with a class and (optionally) a _NET_WM_PID.
class TestWindow {
 public:
  TestWindow(Display* d, const char* cls, long pid, bool map) : d_(d) {
    w_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 50, 40, 0, 0, 0);
    XClassHint hint = {const_cast<char*>("test"), const_cast<char*>(cls)};
    XSetClassHint(d, w_, &hint);
    if (pid >= 0) {
      Atom a = XInternAtom(d, "_NET_WM_PID", False);
      XChangeProperty(d, w_, a, XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&pid), 1);
    }
    if (map) XMapWindow(d, w_);
    XSync(d, False);
  }
  ~TestWindow() {
    XDestroyWindow(d_, w_);
    XSync(d_, False);
  }
  Window id() const { return w_; }

 private:
  Display* d_;
  Window w_;
};

// Each test runs on an X server of its own (its own process under ctest), so raising and focusing
// windows never disturbs other tests.
class DesktopWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name;
    if (!testsupport::PrivateDisplay::Available() || !xvfb_.Start(&name)) {
      GTEST_SKIP() << "needs Xvfb";
    }
    setenv("DISPLAY", name.c_str(), 1);
    d_ = XOpenDisplay(nullptr);
    ASSERT_NE(d_, nullptr);
  }
  void TearDown() override {
    if (d_) XCloseDisplay(d_);
  }
  testsupport::PrivateDisplay xvfb_;
  Display* d_ = nullptr;
};

TEST_F(DesktopWindowsTest, FindsWindowsByProcessAndClass) {
  // A process id no other window of the test display carries.
  const long pid = 4000000 + getpid() % 100000;
  TestWindow hidden(d_, "qoru_hidden_class", pid, false);
  TestWindow shown(d_, "qoru_test_lumasta", pid, true);
  TestWindow no_pid(d_, "qoru_no_pid", -1, true);

  platform::DesktopWindow w;
  // The first window of the process counts, shown or not.
  ASSERT_EQ(platform::FindWindowOfProcess(pid, &w), platform::WindowSearch::kFound);
  EXPECT_EQ(w.id, hidden.id());
  EXPECT_FALSE(w.visible);
  EXPECT_EQ(w.class_name, "qoru_hidden_class");

  ASSERT_EQ(platform::FindWindowByClass("qoru_test_lumasta", &w), platform::WindowSearch::kFound);
  EXPECT_EQ(w.id, shown.id());
  EXPECT_EQ(w.pid, pid);
  EXPECT_TRUE(w.visible);

  EXPECT_EQ(platform::FindWindowByClass("QORU_TEST_LUMASTA", &w),
            platform::WindowSearch::kNotFound);
  EXPECT_EQ(platform::FindWindowOfProcess(pid + 1, &w), platform::WindowSearch::kNotFound);
  ASSERT_EQ(platform::FindWindowByClass("qoru_no_pid", &w), platform::WindowSearch::kFound);
  EXPECT_EQ(w.pid, -1);
}

TEST_F(DesktopWindowsTest, ActivationRaisesAndFocuses) {
  TestWindow a(d_, "qoru_act_a", -1, true);
  TestWindow b(d_, "qoru_act_b", -1, true);
  ASSERT_TRUE(platform::ActivateWindow(a.id()));
  XSync(d_, False);
  Window focus;
  int revert;
  XGetInputFocus(d_, &focus, &revert);
  std::vector<platform::DesktopWindow> all;
  ASSERT_TRUE(platform::ListDesktopWindows(&all));
  Atom check = XInternAtom(d_, "_NET_SUPPORTING_WM_CHECK", False), type;
  int format;
  unsigned long count = 0, after;
  unsigned char* data = nullptr;
  XGetWindowProperty(d_, DefaultRootWindow(d_), check, 0, 1, False, XA_WINDOW, &type, &format,
                     &count, &after, &data);
  if (data) XFree(data);
  bool manager = count > 0;
  if (!manager) {
    EXPECT_EQ(focus, a.id());
    // Without a window manager the list is the root's stacking order: a is now on top.
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().id, a.id());
  }
  EXPECT_FALSE(platform::ActivateWindow(0));
}

// The test plays the window manager: it keeps the client list on the root window and receives
// the activation request that a manager would act on.
TEST_F(DesktopWindowsTest, WithAWindowManagerTheClientListAndActivationMessageCount) {
  TestWindow a(d_, "qoru_wm_a", 4100001, true);
  TestWindow b(d_, "qoru_wm_b", 4100002, true);
  TestWindow unlisted(d_, "qoru_wm_unlisted", 4100003, true);
  Window root = DefaultRootWindow(d_);
  XSelectInput(d_, root, SubstructureRedirectMask | SubstructureNotifyMask);
  Window check = a.id();
  XChangeProperty(d_, root, XInternAtom(d_, "_NET_SUPPORTING_WM_CHECK", False), XA_WINDOW, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(&check), 1);
  Window list[] = {b.id(), a.id()};
  XChangeProperty(d_, root, XInternAtom(d_, "_NET_CLIENT_LIST", False), XA_WINDOW, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(list), 2);
  XSync(d_, False);

  std::vector<platform::DesktopWindow> all;
  ASSERT_TRUE(platform::ListDesktopWindows(&all));
  ASSERT_EQ(all.size(), 2u);  // the manager's list, in its order; other root children do not count
  EXPECT_EQ(all[0].id, b.id());
  EXPECT_EQ(all[1].id, a.id());
  platform::DesktopWindow w;
  EXPECT_EQ(platform::FindWindowOfProcess(4100003, &w), platform::WindowSearch::kNotFound);

  ASSERT_TRUE(platform::ActivateWindow(a.id()));
  Atom active = XInternAtom(d_, "_NET_ACTIVE_WINDOW", False);
  bool got = false;
  for (int i = 0; i < 200 && !got; ++i) {
    while (XPending(d_)) {
      XEvent ev;
      XNextEvent(d_, &ev);
      if (ev.type == ClientMessage && ev.xclient.message_type == active) {
        EXPECT_EQ(ev.xclient.window, a.id());
        EXPECT_EQ(ev.xclient.data.l[0], 2);  // a request on the user's behalf
        got = true;
      }
    }
    if (!got) usleep(10000);
  }
  EXPECT_TRUE(got);
}

TEST(DesktopWindowsNoDisplay, NothingCanBeSaid) {
  const char* saved = getenv("DISPLAY");
  std::string keep = saved ? saved : "";
  setenv("DISPLAY", ":9999", 1);  // no server there
  platform::DesktopWindow w;
  std::vector<platform::DesktopWindow> all;
  EXPECT_FALSE(platform::ListDesktopWindows(&all));
  EXPECT_EQ(platform::FindWindowOfProcess(getpid(), &w), platform::WindowSearch::kNoDisplay);
  EXPECT_EQ(platform::FindWindowByClass("lumasta", &w), platform::WindowSearch::kNoDisplay);
  EXPECT_FALSE(platform::CtrlAndAltHeld());
  if (saved) {
    setenv("DISPLAY", keep.c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
}

TEST_F(DesktopWindowsTest, NoKeysHeldByDefault) { EXPECT_FALSE(platform::CtrlAndAltHeld()); }

// A program that hides its window (to a tray icon) withdraws it: the manager drops it from its
// list and gives it back to the root. It is still the program's window, so the program is not
// taken for one without windows.
TEST_F(DesktopWindowsTest, HiddenWindowsOutsideTheClientListStillCount) {
  TestWindow listed(d_, "qoru_wm_listed", 4200001, true);
  TestWindow tray(d_, "qoru_wm_tray", 4200002, false);
  TestWindow popup(d_, "qoru_wm_popup", 4200003, true);
  Window root = DefaultRootWindow(d_);
  Window check = listed.id();
  XChangeProperty(d_, root, XInternAtom(d_, "_NET_SUPPORTING_WM_CHECK", False), XA_WINDOW, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(&check), 1);
  Window list[] = {listed.id()};
  XChangeProperty(d_, root, XInternAtom(d_, "_NET_CLIENT_LIST", False), XA_WINDOW, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(list), 1);
  XSync(d_, False);

  platform::DesktopWindow w;
  ASSERT_EQ(platform::FindWindowOfProcess(4200002, &w), platform::WindowSearch::kFound);
  EXPECT_EQ(w.id, tray.id());
  EXPECT_FALSE(w.visible);
  // A shown window the manager does not list is not one of its clients.
  EXPECT_EQ(platform::FindWindowOfProcess(4200003, &w), platform::WindowSearch::kNotFound);
  std::vector<platform::DesktopWindow> all;
  ASSERT_TRUE(platform::ListDesktopWindows(&all));
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].id, listed.id());  // the manager's list comes first
  EXPECT_EQ(all[1].id, tray.id());
}

}  // namespace
