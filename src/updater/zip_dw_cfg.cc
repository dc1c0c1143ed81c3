#include "updater/zip_dw_cfg.h"

#include <easylogging++.h>

#include <limits>

#include "common/cmd_line_parser.h"
#include "common/config_parser.h"
#include "common/text_util.h"
#include "platform/exe_path.h"
#include "platform/file_info.h"
#include "updater/download/package_signature.h"

namespace {

// A LaunchName longer than this did not fit the conversion buffer and is left out.
constexpr size_t kMaxLaunchNameChars = 511;

// Cuts s at its last '/' (the slash goes too); unchanged without one.
std::string CutAtLastSlash(const std::string& s) {
  size_t slash = s.rfind('/');
  return slash == std::string::npos ? s : s.substr(0, slash);
}

// Cuts s after its last '/' (the slash stays); unchanged without one.
std::string CutAfterLastSlash(const std::string& s) {
  size_t slash = s.rfind('/');
  return slash == std::string::npos ? s : s.substr(0, slash + 1);
}

bool PositiveOr(const std::string& value, bool when_empty) {
  if (value.empty()) return when_empty;
  return ReadDecimal(value) > 0;
}

}  // namespace

int32_t ReadDecimal(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + (text[i] - '0');
    if (v > static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1) break;
  }
  if (negative) v = -v;
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

std::string QuotedPath(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '&') out += '&';
    out += c;
  }
  out += '"';
  return out;
}

ZipDwCfg parseZipConf(const std::string& cmdline) {
  return parseZipConf(cmdline, platform::ExecutablePath(), ConfigParser::Instance());
}

ZipDwCfg parseZipConf(const std::string& cmdline, const std::string& exe_path,
                      const ConfigParser& config) {
  ZipDwCfg cfg;
  LOG(INFO) << "cmdline: " << cmdline;
  CCmdLineParser parser(cmdline);
  const std::string url = parser.Value("url");
  const std::string md5 = parser.Value("md5");
  const std::string page_call = parser.Value("pagecallparam");
  const std::string forced = parser.Value("forcedupdate");
  const std::string client_exe = parser.Value("clientexe");
  const std::string extract_path = parser.Value("extractpath");
  const std::string version_info = parser.Value("version_info");

  if (!version_info.empty()) {
    // Leading commas are skipped; the first piece is the current version, everything after the
    // comma that ends it (further commas included) the new one.
    size_t begin = version_info.find_first_not_of(',');
    if (begin != std::string::npos) {
      size_t comma = version_info.find(',', begin);
      cfg.currentVersion = version_info.substr(begin, comma - begin);
      if (comma != std::string::npos) cfg.newVersion = version_info.substr(comma + 1);
    }
  }
  cfg.promptNoUpdate = PositiveOr(parser.Value("prompt_no_update"), false);
  cfg.promptBeforeUpdate = PositiveOr(parser.Value("prompt_before_update"), true);

  const std::string folder = CutAfterLastSlash(exe_path);  // ends with '/'
  cfg.url = url;
  cfg.zipPath = folder + "update.zip";
  cfg.zipMd5 = md5;
  cfg.url += "?" + cfg.zipMd5;
  cfg.pageCallParam = page_call;
  cfg.launchClient = true;

  if (!extract_path.empty() && platform::Exists(extract_path)) {
    cfg.unzipFolder = extract_path;
  } else {
    // /A/B/C/updater -> /A/B/C/ -> /A/B/C -> /A/B -> /A/
    cfg.unzipFolder = CutAfterLastSlash(CutAtLastSlash(CutAtLastSlash(folder)));
  }
  if (!client_exe.empty() && platform::Exists(client_exe)) {
    cfg.clientExePath = client_exe;
  } else {
    // /A/B/C/updater -> /A/B/C -> /A/B/ + LaunchName
    cfg.clientExePath = CutAfterLastSlash(CutAtLastSlash(folder));
    std::string launch_name;
    if (config.GetValue("LaunchName", &launch_name) &&
        text::Utf8Length(launch_name) <= kMaxLaunchNameChars) {
      cfg.clientExePath += launch_name;
    }
  }

  // "http://" and "https://" are recognised (the latter stays in front of the host, where
  // tamu::UrlFromHostAndPath reads it); anything else stays part of the host.
  std::string rest = url;
  std::string scheme;
  if (rest.starts_with("http://")) {
    rest = rest.substr(7);
  } else if (rest.starts_with("https://")) {
    rest = rest.substr(8);
    scheme = "https://";
  }
  if (!rest.empty()) {
    size_t slash = rest.find('/');
    if (slash == std::string::npos) {
      cfg.urlPath = rest;
    } else {
      cfg.host = scheme + rest.substr(0, slash);
      cfg.urlPath = rest.substr(slash);
    }
  }
  if (config.GetValue(tamu::kUpdateKeyElement, &cfg.updateKey)) {
    std::string why;
    // A key that cannot be used still demands a signature: every package is then refused.
    if (tamu::CheckUpdateKey(cfg.updateKey, &why))
      LOG(INFO) << "update packages must be signed (" << tamu::kUpdateKeyElement << ")";
    else
      LOG(ERROR) << tamu::kUpdateKeyElement << " unusable, no package will be accepted: " << why;
  } else if (config.HasText(tamu::kUpdateKeyElement)) {
    // Longer than a setting is read (no Ed25519 key is): a key was meant, so packages must
    // still be signed, and none can be checked. Left out, the key would let unsigned ones in.
    cfg.updateKey = "(longer than " + std::to_string(kMaxValueBytes) + " bytes)";
    LOG(ERROR) << tamu::kUpdateKeyElement << " longer than " << kMaxValueBytes
               << " bytes, no package will be accepted";
  } else if (!config.IsLoaded() && config.FileMentions(tamu::kUpdateKeyElement)) {
    // The file did not load, so its key cannot be read; but it names one, and a product that
    // configured a key never falls back to unsigned packages.
    cfg.updateKey = "(ProductConfig.xml did not load)";
    LOG(ERROR) << "ProductConfig.xml did not load but names " << tamu::kUpdateKeyElement
               << ", no package will be accepted";
  }
  cfg.forcedUpdate = ReadDecimal(forced);

  LOG(INFO) << "zipPath: " << cfg.zipPath;
  LOG(INFO) << "zipMd5: " << cfg.zipMd5;
  LOG(INFO) << "client UnZip Dic: " << QuotedPath(cfg.unzipFolder);
  LOG(INFO) << "clientExe Path: " << QuotedPath(cfg.clientExePath);
  LOG(INFO) << "prompt_before_update: " << (cfg.promptBeforeUpdate ? 1 : 0);
  LOG(INFO) << "prompt_no_update: " << (cfg.promptNoUpdate ? 1 : 0);
  return cfg;
}
