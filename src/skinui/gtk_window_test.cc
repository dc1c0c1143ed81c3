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

#include "skinui/test_zip.h"
#include "skinui/window.h"

extern char** environ;

namespace skinui {
namespace {

// An Xvfb of its own, so no other test's windows lie over ours.
class PrivateX {
 public:
  PrivateX() {
    int fds[2];
    if (pipe(fds) != 0) return;
    std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb",       "-displayfd", fd.c_str(), "-screen", "0",
                          "800x600x24", "-nolisten",  "tcp",      nullptr};
    if (posix_spawnp(&pid_, "Xvfb", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
      pid_ = -1;
    }
    close(fds[1]);
    char buf[16] = {};
    ssize_t n = pid_ > 0 ? read(fds[0], buf, sizeof buf - 1) : 0;
    close(fds[0]);
    if (n > 0) display_ = ":" + std::to_string(atoi(buf));
  }
  ~PrivateX() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[256];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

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
  static PrivateX x;
  if (x.display().empty()) GTEST_SKIP() << "Xvfb not available";
  setenv("DISPLAY", x.display().c_str(), 1);
  ASSERT_TRUE(Init());
  static std::string zip = testing::MakeZip({{"w.xml", R"(<Window size="200,100">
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
        Shell("timeout 10 xdotool search --sync --onlyvisible --class skinui_gtk_test");
    found = strtoul(id.c_str(), nullptr, 10);
    if (found) {
      std::string win = std::to_string(found.load());
      Shell("xdotool mousemove --sync --window " + win + " 100 25 click 1");
      Shell("xdotool mousemove --sync --window " + win + " 100 75 click 1");  // not a button
      Shell("xdotool windowfocus --sync " + win + " key Escape");
      Shell("xdotool key --window " + win + " a");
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
