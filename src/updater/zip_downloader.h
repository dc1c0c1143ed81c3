// ZipDownloader: the download-and-install driver. Adds to Downloader the install: end the client,
// unpack a forced update over the client's folder, tell the client, start it again.
#ifndef QORU_UPDATER_ZIP_DOWNLOADER_H_
#define QORU_UPDATER_ZIP_DOWNLOADER_H_

#include <mutex>
#include <string>

#include "updater/downloader.h"
#include "updater/zip_dw_cfg.h"

// Installs the package into the client's folder through the project's one installer
// (install/staged_install.h): built beside the folder and switched in as one step, or entry by
// entry when no switch can be made.
class ZipExtractor {
 public:
  ZipExtractor(std::string zipPath, std::string unzipFolder, int pauseMs = 500)
      : zipPath(std::move(zipPath)), unzipFolder(std::move(unzipFolder)), pauseMs_(pauseMs) {}
  // Creates the folder chain, pauses, installs. False when the folder cannot be created or the
  // package was not installed whole.
  bool Extract();
  // After a failed Extract: trying again cannot help (the package was rolled back before).
  bool final() const { return final_; }

 private:
  std::string zipPath;
  std::string unzipFolder;
  int pauseMs_;
  bool final_ = false;
};

class ZipDownloader : public Downloader {
 public:
  // The waits of the install, in milliseconds.
  struct Timings {
    int clientWaitLimit = 60000;  // give up ending a client that does not go away
    int killPause = 500;          // between attempts to end the client
    int unpackWindow = 60000;     // keep retrying a failed unpack this long
    int unpackPause = 2000;       // between unpack attempts
    int extractPause = 500;       // after creating the folder, before unpacking
    int launchPause = 300;        // before starting the client
  };

  explicit ZipDownloader(const ZipDwCfg& cfg);
  ~ZipDownloader() override;

  void DoInstall() override;

  // The client link replaces the parameters of the restarted client; the install reads them.
  void SetPageCallParam(const std::string& text);
  std::string GetPageCallParam() const;

  void set_timings(const Timings& t) { timings_ = t; }

 private:
  ZipDwCfg cfg;
  mutable std::mutex pageCallLock_;  // the pipe thread writes, the install reads
  std::string pageCallParam;
  Timings timings_;
};

#endif  // QORU_UPDATER_ZIP_DOWNLOADER_H_
