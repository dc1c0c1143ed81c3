// CUpdaterWnd: the updater's window. Three pages (offer, download, finish) on the tab
// "updaterTab"; drives the download-and-install driver: starts its thread, polls the progress
// once a second (timer 1121), shows failures with a retry button, asks before stopping a running
// download, and runs the install on the restart button. Closing it ends the program.
#ifndef QORU_UPDATER_UPDATER_WND_H_
#define QORU_UPDATER_UPDATER_WND_H_

#include <cstdint>
#include <memory>
#include <string>

#include "updater/tamu_wnd_base.h"
#include "updater/zip_dw_cfg.h"

class ZipDownloader;

class CUpdaterWnd : public CTamuWndBase {
 public:
  static constexpr unsigned kProgressTimer = 1121;
  static constexpr unsigned kProgressPeriodMs = 1000;
  // The offer line holds at most this many characters (Unicode code points).
  static constexpr size_t kOfferLineMax = 259;

  // Creates the window at once. `owner` is the client's main window (an X11 window id) or 0.
  CUpdaterWnd(unsigned long owner, const ZipDwCfg& cfg, std::shared_ptr<ZipDownloader> driver);
  ~CUpdaterWnd() override;

  std::string GetWindowClassName() const override { return "tamu_updater_wnd_class_name"; }
  std::string GetSkinFile() const override;
  void InitWindow() override;
  void OnCreate() override { CenterWindow(); }
  void Notify(const skinui::TNotifyUI& msg) override;
  intptr_t HandleMessage(unsigned msg, uintptr_t wparam, intptr_t lparam) override;

  void StartDownload();
  void UpdateProgress(unsigned percent);
  // Bound to the driver; called on its download thread.
  void ErrorNotify(int32_t code);
  void OnChecking();

  bool downloading() const { return downloading_; }

  // The percentage of the progress timer: downloaded * 100 / total in 64-bit arithmetic, 0 for
  // a total of 0.
  static unsigned Percent(uint64_t downloaded, uint64_t total);
  // The offer line for a version, cut so that it stays within kOfferLineMax characters.
  static std::string OfferText(const std::string& newVersion, bool chinese);
  // The log text of a download result code ("" for codes without one).
  static std::string ErrorText(int32_t code);

 private:
  // The effects of ErrorNotify and OnChecking, applied on the window thread.
  void ShowFailed();
  void ShowChecking();
  void SetVisible(skinui::Control* c, bool visible);
  void SetText(skinui::Control* c, const std::string& text);
  void SelectPage(int index);

  ZipDwCfg cfg_;
  std::shared_ptr<ZipDownloader> driver_;
  bool downloading_ = false;
  bool chinese_ = true;
  skinui::Control* tab_ = nullptr;
  skinui::Control* offerText_ = nullptr;
  skinui::Control* downloadTitle_ = nullptr;
  skinui::Control* downloadNote_ = nullptr;
  skinui::Control* finishNote_ = nullptr;
  skinui::Control* closeButton_ = nullptr;
  skinui::Control* updateButton_ = nullptr;
  skinui::Control* restartButton_ = nullptr;
  skinui::Control* retryButton_ = nullptr;
  skinui::Control* progress_ = nullptr;
};

#endif  // QORU_UPDATER_UPDATER_WND_H_
