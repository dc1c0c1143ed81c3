// The updater's configuration record, read from its command line.
#ifndef QORU_UPDATER_ZIP_DW_CFG_H_
#define QORU_UPDATER_ZIP_DW_CFG_H_

#include <cstdint>
#include <string>

class ConfigParser;

struct ZipDwCfg {
  std::string url;            // the url value, then "?" and zipMd5
  std::string zipPath;        // <updater folder>/update.zip
  std::string zipMd5;         // md5
  std::string unzipFolder;    // extractpath when it exists, else two levels above, ending '/'
  std::string clientExePath;  // clientexe when it exists, else <parent>/ + LaunchName
  bool launchClient = true;
  std::string host;     // from the url value: the part before the first '/' after "http://";
                        // for "https://" URLs "https://" followed by that part
  std::string urlPath;  // from that '/' on
  std::string updateKey;  // UpdatePublicKey of ProductConfig.xml: packages must be signed
  std::string pageCallParam;
  int32_t forcedUpdate = 0;  // 1 or more: the update is compulsory
  std::string currentVersion;
  std::string newVersion;
  bool promptNoUpdate = false;
  bool promptBeforeUpdate = true;
};

// Reads the command line (the program's arguments joined by single spaces) for the running
// program, with LaunchName from ConfigParser::Instance(). Writes the "cmdline: " line and the
// configuration lines to the log. Cannot fail: missing keys take their defaults.
ZipDwCfg parseZipConf(const std::string& cmdline);

// The same for a program at exe_path with the given product configuration.
ZipDwCfg parseZipConf(const std::string& cmdline, const std::string& exe_path,
                      const ConfigParser& config);

// A decimal integer from the leading characters (blanks, a sign, digits); 0 when there are no
// digits; values beyond the 32-bit range saturate.
int32_t ReadDecimal(const std::string& text);

// A path in double quotes, with every double quote or ampersand inside preceded by '&'.
std::string QuotedPath(const std::string& path);

#endif  // QORU_UPDATER_ZIP_DW_CFG_H_
