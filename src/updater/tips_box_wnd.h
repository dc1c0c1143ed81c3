// CTipsBoxWnd: the modal question "stop the download?" that the updater window asks when its
// close button is pressed during a download. It only answers: 2 = stop, 1 = continue (any other
// way of closing it gives neither 2 nor 1's meaning of stop).
#ifndef QORU_UPDATER_TIPS_BOX_WND_H_
#define QORU_UPDATER_TIPS_BOX_WND_H_

#include "updater/tamu_wnd_base.h"

class CTipsBoxWnd : public CTamuWndBase {
 public:
  // Creates the prompt at once, owned by `owner`.
  explicit CTipsBoxWnd(skinui::WindowImplBase* owner);

  std::string GetWindowClassName() const override { return "tamu_updater_tips_wnd_class_name"; }
  std::string GetSkinFile() const override;
  void InitWindow() override;
  void OnCreate() override { CenterWindow(); }
  void Notify(const skinui::TNotifyUI& msg) override;

 private:
  skinui::Control* tipMsg_ = nullptr;
  skinui::Control* stopButton_ = nullptr;
  skinui::Control* continueButton_ = nullptr;
};

#endif  // QORU_UPDATER_TIPS_BOX_WND_H_
