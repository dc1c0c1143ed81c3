// The skin engine's GTK side on a private X server: the window class other programs find it by,
// clicks and keys from real X input (xdotool) reaching the notifications and the key filter.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "common/testing/test_support.h"
#include "common/testing/zip_writer.h"
#include "skinui/window.h"

namespace skinui {
namespace {

using testsupport::ShellOutput;

class GtkWnd : public WindowImplBase {
 public:
  std::string GetWindowClassName() const override { return "skinui_gtk_test"; }
  std::string GetSkinFile() const override { return "w.xml"; }
  int GetResourceID() const override { return 5; }
  void Notify(const TNotifyUI& msg) override {
    events += msg.type + ":" + msg.sender->name() + " ";
  }
  intptr_t MessageHandler(unsigned msg, uintptr_t w, intptr_t, bool& handled) override {
    if (msg == kMsgKeyDown && w == kKeyEscape) {
      events += "escape ";
      handled = true;
    }
    return 0;
  }
  intptr_t HandleMessage(unsigned msg, uintptr_t w, intptr_t l) override {
    if (msg == kMsgClose) events += "close:" + std::to_string(w) + " ";
    return 0;  // stays open
  }
  std::string events;
};

TEST(GtkWindow, RealInputReachesTheWindow) {
  // Kept until the process ends: GTK stays connected to it for the rest of the program.
  static testsupport::PrivateDisplay x("800x600x24");
  if (x.display().empty()) GTEST_SKIP() << "Xvfb not available";
  setenv("DISPLAY", x.display().c_str(), 1);
  ASSERT_TRUE(Init());
  static std::string zip = ziptest::ZipBytes({{"w.xml", R"(<Window size="200,100">
      <VerticalLayout bkcolor="#FFFFFFFF"><Button name="ok" height="50" bkcolor="#FF2080F0"/>
      <Control/></VerticalLayout></Window>)"}});
  std::string err;
  ASSERT_TRUE(SetResourceZip(5, zip.data(), zip.size(), &err));
  GtkWnd w;
  ASSERT_TRUE(w.Create(nullptr, "GTK test", CreateOptions{}));
  w.ShowWindow(true, true);

  std::atomic<unsigned long> found{0};
  std::thread driver([&] {
    std::string id =
        ShellOutput("timeout 10 xdotool search --sync --onlyvisible --class skinui_gtk_test");
    found = strtoul(id.c_str(), nullptr, 10);
    if (found) {
      std::string win = std::to_string(found.load());
      ShellOutput("xdotool mousemove --sync --window " + win + " 100 25 click 1");
      ShellOutput("xdotool mousemove --sync --window " + win + " 100 75 click 1");  // not a button
      ShellOutput("xdotool windowfocus --sync " + win + " key Escape");
      ShellOutput("xdotool key --window " + win + " a");
    }
    usleep(300000);
    PostQuitMessage(0);
  });
  RunMessageLoop();
  driver.join();
  ASSERT_NE(found, 0u) << "no window of class skinui_gtk_test";
  EXPECT_EQ(found, w.NativeXid());
  EXPECT_EQ(w.events, "click:ok escape ");
}

}  // namespace
}  // namespace skinui
