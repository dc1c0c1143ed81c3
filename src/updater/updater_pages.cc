/*
 * Renders each updater window state to PNG files in one language. Every state gets a fresh
 * CUpdaterWnd backed by StillDriver, whose thread and install do nothing. Pages are reached by
 * pressing buttons and by dispatching the progress timer after the driver's counters are set by
 * hand. The language override holds for the whole run and is reset to the configuration at the
 * end.
 */
#include "updater/updater_pages.h"

#include "updater/tips_box_wnd.h"
#include "updater/updater_wnd.h"
#include "updater/zip_downloader.h"

namespace tamu {
namespace {

// A driver that downloads nothing: its progress and success are set by the drawing code.
class StillDriver : public ZipDownloader {
 public:
  explicit StillDriver(const ZipDwCfg& cfg) : ZipDownloader(cfg) {}
  ~StillDriver() override { EndThread(); }
  void ThreadProcMain() override {}
  void DoInstall() override {}
  // ok only ever sets downloadOk; passing false leaves an earlier true in place.
  void Set(uint64_t done, uint64_t total, bool ok) {
    info.downloadedSize = done;
    info.totalSize = total;
    if (ok) downloadOk = true;
  }
};

void PressButton(skinui::WindowImplBase* w, const char* name) {
  skinui::Control* c = w->FindControl(name);
  if (!c) return;
  // Layout first so that pos is current; the press then lands on the control's centre.
  w->view().Layout();
  int x = (c->pos().left + c->pos().right) / 2, y = (c->pos().top + c->pos().bottom) / 2;
  w->OnPointerDown(x, y);
  w->OnPointerUp(x, y);
}

ZipDwCfg ShowCfg(int forced) {
  ZipDwCfg cfg;
  cfg.forcedUpdate = forced;
  cfg.newVersion = "2.1.0";
  cfg.zipPath = "/nonexistent/update.zip";
  return cfg;
}

}  // namespace

std::vector<std::string> PageStates() {
  return {"offer", "download", "failed", "finish", "finish-forced", "tips"};
}

bool DrawUpdaterPages(bool chinese, const std::string& folder, std::vector<std::string>* files,
                      std::string* err) {
  OverrideUiLanguage(chinese ? 1 : 0);
  const std::string lang = chinese ? "zh" : "en";
  bool ok = true;
  auto save = [&](skinui::WindowImplBase& w, const std::string& name) {
    if (!w.IsCreated()) {
      *err = w.last_error();
      ok = false;
      return;
    }
    std::string path = folder + "/" + name + "-" + lang + ".png";
    if (!w.view().RenderPng(path, err)) {
      ok = false;
      return;
    }
    files->push_back(path);
  };
  // A failed page does not stop the others: ok only records it, and err keeps the latest error
  // text.
  for (const std::string& state : PageStates()) {
    if (state == "tips") {
      CTipsBoxWnd tips(nullptr);
      save(tips, "tips");
      continue;
    }
    int forced = state == "finish-forced" ? 1 : 0;
    auto driver = std::make_shared<StillDriver>(ShowCfg(forced));
    CUpdaterWnd w(0, ShowCfg(forced), driver);
    // Every state but "offer" presses updateButton, then shows 420 of 1000 bytes, that is 42%,
    // through one timer tick.
    if (state != "offer") {
      PressButton(&w, "updateButton");
      driver->Set(420, 1000, false);
      w.Dispatch(skinui::kMsgTimer, CUpdaterWnd::kProgressTimer, 0);
    }
    if (state == "failed") w.ErrorNotify(-4);
    // Both "finish" and "finish-forced" match the prefix; they complete the download at 1000 of
    // 1000 and tick again, and the forced one differs only by forcedUpdate 1.
    if (state.rfind("finish", 0) == 0) {
      driver->Set(1000, 1000, true);
      w.Dispatch(skinui::kMsgTimer, CUpdaterWnd::kProgressTimer, 0);
    }
    save(w, "updater-" + state);
  }
  // The override is reset whatever the outcome, so IsChineseUi follows the configuration again.
  OverrideUiLanguage(-1);
  return ok;
}

}  // namespace tamu
