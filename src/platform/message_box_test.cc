#include "platform/message_box.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

using platform::MessageBoxButtons;
using platform::MessageBoxResult;

TEST(MessageBoxTest, WithoutDisplayTextGoesToStderrAndDefaultAnswers) {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  EXPECT_FALSE(platform::DisplayReachable());
  testing::internal::CaptureStderr();
  EXPECT_EQ(
      platform::ShowMessageBox("启动器加载配置文件失败", "错误", MessageBoxButtons::kOkCancel),
      MessageBoxResult::kOk);
  EXPECT_EQ(platform::ShowMessageBox("q", "c", MessageBoxButtons::kYesNo), MessageBoxResult::kYes);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[错误] 启动器加载配置文件失败 (answered: OK)"), std::string::npos) << err;
  EXPECT_NE(err.find("(answered: Yes)"), std::string::npos) << err;
}

// Finds the dialog by its caption on the real (Xvfb) display and presses a key in it, again
// every 300 ms until the box has answered (a key sent before the window takes focus is lost).
MessageBoxResult AnswerWithKey(const std::string& caption, MessageBoxButtons buttons,
                               const std::string& key) {
  std::atomic<bool> answered{false};
  std::thread presser([&] {
    std::string cmd = "xdotool search --onlyvisible --name '" + caption +
                      "' windowfocus --sync %1 key " + key + " >/dev/null 2>&1";
    for (int i = 0; i < 100 && !answered; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      if (!answered) (void)system(cmd.c_str());
    }
  });
  MessageBoxResult r = platform::ShowMessageBox("text of " + caption, caption, buttons);
  answered = true;
  presser.join();
  return r;
}

// Keys go to the focused window, so the dialogs get an X server of their own: the test runs
// itself again under a private Xvfb, where no other test's window can take the focus.
TEST(MessageBoxTest, DialogOnDisplay) {
  if (system("command -v xdotool >/dev/null && command -v xvfb-run >/dev/null") != 0) {
    GTEST_SKIP() << "needs xvfb-run and xdotool";
  }
  if (getenv("QORU_PRIVATE_DISPLAY") == nullptr) {
    std::string cmd = "QORU_PRIVATE_DISPLAY=1 xvfb-run -a -s '-screen 0 1280x1024x24 -noreset' /proc/" + std::to_string(getpid()) +
                      "/exe --gtest_filter=MessageBoxTest.DialogOnDisplay >/dev/null 2>&1";
    EXPECT_EQ(system(cmd.c_str()), 0);
    return;
  }
  ASSERT_TRUE(platform::DisplayReachable());
  EXPECT_EQ(AnswerWithKey("qoru-box-1", MessageBoxButtons::kOkCancel, "Escape"),
            MessageBoxResult::kCancel);
  EXPECT_EQ(AnswerWithKey("qoru-box-2", MessageBoxButtons::kOk, "Escape"), MessageBoxResult::kOk);
  EXPECT_EQ(AnswerWithKey("qoru-box-3", MessageBoxButtons::kYesNo, "Escape"),
            MessageBoxResult::kNo);
  EXPECT_EQ(AnswerWithKey("qoru-box-4", MessageBoxButtons::kOkCancel, "Return"),
            MessageBoxResult::kOk);
}

}  // namespace
