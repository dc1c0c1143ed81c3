// TEMPORARY stand-in until the foundation's ZipDwCfg lands (same fields, same names).
#ifndef QORU_UPDATER_ZIP_DW_CFG_H_
#define QORU_UPDATER_ZIP_DW_CFG_H_
#include <string>
struct ZipDwCfg {
  std::string url, zipPath, zipMd5, unzipFolder, clientExePath;
  bool launchClient = true;
  std::string host, urlPath, pageCallParam;
  int forcedUpdate = 0;
  std::string currentVersion, newVersion;
  bool promptNoUpdate = false, promptBeforeUpdate = true;
};
#endif
