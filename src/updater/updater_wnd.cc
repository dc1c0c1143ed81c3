/*
 * Runs the updater window's three pages: the offer, the download with its progress bar and retry,
 * and the finish page whose button starts the install. InitWindow looks up the named skin controls
 * once, and every later change goes through helpers that skip a control the skin lacks. The update
 * and retry clicks call StartDownload, which starts the driver's thread with callbacks that post
 * back to the window thread, and arms a timer whose ticks feed the driver's byte counts into
 * UpdateProgress until the driver reports success. Closing, by button, message or restart click,
 * posts a quit that ends the message loop.
 */
#include "updater/updater_wnd.h"

#include <easylogging++.h>

#include <cstdio>

#include "common/text_util.h"
#include "updater/client_link.h"
#include "updater/download/download_info.h"
#include "updater/download/http_download.h"
#include "updater/tips_box_wnd.h"
#include "updater/zip_downloader.h"

namespace {}  // namespace

// chinese_ is fixed here for the window's lifetime and picks every text the window sets itself;
// when Create fails the error is only logged and the object is left uncreated.
CUpdaterWnd::CUpdaterWnd(unsigned long owner, const ZipDwCfg& cfg,
                         std::shared_ptr<ZipDownloader> driver)
    : cfg_(cfg), driver_(std::move(driver)), chinese_(tamu::IsChineseUi()) {
  skinui::CreateOptions opts;
  opts.visible = true;
  if (!Create(nullptr, chinese_ ? "升级程序" : "Update Program", opts)) {
    LOG(INFO) << "updater window: " << last_error();
    return;
  }
  // The foreign owner is set only after a successful Create, and only for a nonzero id.
  if (owner) SetForeignOwner(owner);
}

CUpdaterWnd::~CUpdaterWnd() {
  // The driver's callbacks only post to this window through its token, which goes with it;
  // a download thread that reports later finds nobody and its report is dropped.
}

std::string CUpdaterWnd::GetSkinFile() const {
  // Chooses by the UI language at the time of the call, not by chinese_.
  return tamu::IsChineseUi() ? "UpdaterWnd.xml" : "UpdaterWnd_en.xml";
}

// Multiplies in 64 bits so byte counts past 32 bits do not wrap: 3,000,000,000 of 6,000,000,000
// gives 300,000,000,000 / 6,000,000,000 = 50. Values above 100 pass through (150 of 100 gives
// 150); UpdateProgress caps what is shown.
unsigned CUpdaterWnd::Percent(uint64_t downloaded, uint64_t total) {
  // A total of 0 reads as 0% instead of dividing by zero, whatever has been downloaded.
  if (total == 0) return 0;
  int64_t p = static_cast<int64_t>(downloaded) * 100 / static_cast<int64_t>(total);
  return p < 0 ? 0 : static_cast<unsigned>(p);
}

std::string CUpdaterWnd::OfferText(const std::string& newVersion, bool chinese) {
  const std::string prefix = chinese ? "发现新版本 V" : "new version: V";
  // The prefix's own code points count against the limit: the Chinese prefix takes 7, leaving 252
  // for the version, the English one 14, leaving 245.
  size_t room = kOfferLineMax - text::Utf8Length(prefix);
  // The cut counts code points, so a multi-byte character is never split; an empty version leaves
  // the bare prefix.
  return prefix + text::Utf8Prefix(newVersion, room);
}

std::string CUpdaterWnd::ErrorText(int32_t code) { return tamu::DownloadErrorText(code); }

// These helpers do nothing for a null control, which is how a skin lacking a named control is
// tolerated throughout.
void CUpdaterWnd::SetVisible(skinui::Control* c, bool visible) {
  if (c) c->SetVisible(visible);
}

void CUpdaterWnd::SetText(skinui::Control* c, const std::string& text) {
  if (c) c->SetText(text);
}

void CUpdaterWnd::SelectPage(int index) {
  if (tab_) tab_->SelectItem(index);
}

void CUpdaterWnd::InitWindow() {
  tab_ = FindControl("updaterTab");
  offerText_ = FindControl("up_tipMsg2");
  downloadTitle_ = FindControl("dp_tipMsg1");
  downloadNote_ = FindControl("dp_tipMsg2");
  finishNote_ = FindControl("fp_tipMsg2");
  closeButton_ = FindControl("closeButton");
  updateButton_ = FindControl("updateButton");
  restartButton_ = FindControl("restartButton");
  retryButton_ = FindControl("retryButton");
  progress_ = FindControl("downloadProgress");

  // Opens on the offer page; a forced update hides the close button from the start.
  SelectPage(0);
  if (cfg_.forcedUpdate > 0) SetVisible(closeButton_, false);
  // The three note labels are switched from single-line to word-wrapped text so long notes and
  // versions wrap inside them.
  const unsigned wrap = skinui::kWordBreak | skinui::kEditControl;
  for (skinui::Control* c : {offerText_, downloadNote_, finishNote_}) {
    if (!c) continue;
    c->text_style = (c->text_style | wrap) & ~skinui::kSingleLine;
  }
  SetText(offerText_, OfferText(cfg_.newVersion, chinese_));
}

void CUpdaterWnd::Notify(const skinui::TNotifyUI& msg) {
  // Only clicks that carry a sender are handled; every other notification is ignored.
  if (msg.type != "click" || !msg.sender) return;
  const std::string& name = msg.sender->name();
  if (name == "closeButton") {
    // During a download the close button first asks; on any other page it quits at once.
    if (downloading_) {
      int answer;
      {
        CTipsBoxWnd prompt(this);
        answer = prompt.ShowModal();
      }
      // Only answer 2, the prompt's stop choice, goes on; continuing, or a prompt that could not
      // open, returns with the download untouched.
      if (answer != 2) return;
      if (driver_) {
        driver_->http()->RequestStop();
      }
    }
    downloading_ = false;
    skinui::PostQuitMessage(0);
  } else if (name == "updateButton") {
    // downloading_ is set after StartDownload even when there is no driver, so the page and the
    // flag change although no thread starts.
    SelectPage(1);
    StartDownload();
    downloading_ = true;
  } else if (name == "restartButton") {
    if (driver_) driver_->DoInstall();
    skinui::PostQuitMessage(0);
  } else if (name == "retryButton") {
    // ShowFailed showed the close button even for a forced update; retry hides it again and resets
    // the bar to a visible, empty 0 before restarting.
    if (cfg_.forcedUpdate > 0) SetVisible(closeButton_, false);
    SetText(downloadTitle_, chinese_ ? "下载中..." : "downloading...");
    if (progress_) {
      progress_->SetValue(0);
      progress_->SetText("");
      progress_->SetVisible(true);
    }
    SetVisible(retryButton_, false);
    StartDownload();
    downloading_ = true;
  }
}

void CUpdaterWnd::StartDownload() {
  // Without a driver nothing starts, not even the progress timer.
  if (!driver_) return;
  // The callbacks reach the window only through its poster: they run on the download thread
  // and may come after the window has gone. A thread of an earlier attempt may still be
  // running (and calling them); the bindings are the same, so they are kept then rather than
  // replaced under its feet.
  if (!driver_->IsRunning()) {
    // The lambdas capture a copy of the poster, never the window pointer; only the posted closures
    // touch the window, and they run on the window thread.
    skinui::WindowPoster post = poster();
    driver_->errorNotify = [post](int32_t code) {
      LOG(INFO) << "download err, code: " << code << " strerr: " << ErrorText(code);
      post.Post([](skinui::WindowImplBase* w) { static_cast<CUpdaterWnd*>(w)->ShowFailed(); });
    };
    driver_->checkingNotify = [post] {
      post.Post([](skinui::WindowImplBase* w) { static_cast<CUpdaterWnd*>(w)->ShowChecking(); });
    };
    driver_->StartThread();
  }
  // The timer is armed on every call, also when an earlier thread is still running.
  SetTimer(kProgressTimer, kProgressPeriodMs);
}

void CUpdaterWnd::UpdateProgress(unsigned percent) {
  // Shown progress stops at 98 while downloading: 99, 100 or 150 all show 98, so the bar never
  // reads full before the page turns.
  unsigned v = percent > 98u ? 98u : percent;
  if (progress_) {
    char text[32];
    // v is at most 98, so the text fits in 32 bytes; the Chinese form puts 下载 in front, e.g.
    // 下载42%.
    snprintf(text, sizeof text, chinese_ ? "下载%d%%" : "%d%%", static_cast<int>(v));
    progress_->SetValue(static_cast<int>(v));
    progress_->SetText(text);
  }
  // The bar is set first, and on the same tick a reported success stops the timer, clears the flag
  // and turns to page 2; a forced update replaces the finish note, otherwise the skin's note
  // stays.
  if (driver_ && driver_->IsDownloadOk()) {
    KillTimer(kProgressTimer);
    downloading_ = false;
    if (cfg_.forcedUpdate > 0) {
      SetText(finishNote_,
              chinese_ ? "重启客户端完成安装" : "restart client to complete the installation");
    }
    SelectPage(2);
  }
}

// Logs and applies the failure at once on the calling thread, without the poster that the bound
// callbacks use.
void CUpdaterWnd::ErrorNotify(int32_t code) {
  LOG(INFO) << "download err, code: " << code << " strerr: " << ErrorText(code);
  ShowFailed();
}

void CUpdaterWnd::OnChecking() { ShowChecking(); }

// Stops polling and swaps the bar for the retry button; the close button is shown in every case, a
// forced update included, so the user can leave after a failure.
void CUpdaterWnd::ShowFailed() {
  KillTimer(kProgressTimer);
  downloading_ = false;
  SetText(downloadTitle_, chinese_ ? "下载失败!" : "download failed!");
  SetVisible(progress_, false);
  SetVisible(retryButton_, true);
  SetVisible(closeButton_, true);
}

void CUpdaterWnd::ShowChecking() {
  SetText(downloadTitle_, chinese_ ? "检查文件，请稍等..." : "checking files...");
}

// A close request writes "msg1:0" to the status pipe and quits without asking, even during a
// download, returning before the base class sees it; timer messages reach the base class after the
// progress update.
intptr_t CUpdaterWnd::HandleMessage(unsigned msg, uintptr_t wparam, intptr_t lparam) {
  switch (msg) {
    case skinui::kMsgClose:
      tamu::WritePipeBuf(tamu::StatusPipeName(), "msg1:0");
      skinui::PostQuitMessage(0);
      return 0;
    case skinui::kMsgQuit:
      skinui::PostQuitMessage(0);
      return 0;
    case skinui::kMsgTimer:
      // Only the progress timer is read; with no driver a tick shows 0%.
      if (wparam == kProgressTimer) {
        unsigned pct = 0;
        if (driver_) {
          tamu::DownloadInfo info = driver_->GetDownloadInfo();
          pct = Percent(info.downloadedSize, info.totalSize);
        }
        UpdateProgress(pct);
      }
      break;
    default:
      break;
  }
  return CTamuWndBase::HandleMessage(msg, wparam, lparam);
}
