/*
 * Creates the stop-or-continue prompt as a topmost popup tool window. The layout is chosen by
 * IsChineseUi, and a click on stopButton or continueButton becomes Close(2) or Close(1).
 */
#include "updater/tips_box_wnd.h"

#include <easylogging++.h>

CTipsBoxWnd::CTipsBoxWnd(skinui::WindowImplBase* owner) {
  skinui::CreateOptions opts;
  opts.popup = true;
  opts.topmost = true;
  opts.tool_window = true;
  // A failed Create is only logged; the object still exists, and IsCreated tells callers.
  if (!Create(owner, "lumasta提示", opts)) LOG(INFO) << "tips window: " << last_error();
}

std::string CTipsBoxWnd::GetSkinFile() const {
  return tamu::IsChineseUi() ? "TipsBoxWnd.xml" : "TipsBoxWnd_en.xml";
}

void CTipsBoxWnd::InitWindow() {
  tipMsg_ = FindControl("tipMsg");
  stopButton_ = FindControl("stopButton");
  continueButton_ = FindControl("continueButton");
}

void CTipsBoxWnd::Notify(const skinui::TNotifyUI& msg) {
  if (msg.type != "click" || !msg.sender) return;
  if (msg.sender->name() == "stopButton") {
    Close(2);
  } else if (msg.sender->name() == "continueButton") {
    Close(1);
  }
}
