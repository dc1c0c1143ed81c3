// update-fetch [--dir FOLDER] [--ca FILE] [--key FILE] [--base FILE] [--no-proxy] URL MD5
//
// Downloads an update package the way the updater does (size probe, four ranges, combine,
// length and MD5 check, a new attempt after each redirect, at most 10 attempts: the same
// tamu::FetchPackage the updater runs) into FOLDER
// (default: the current folder), which plays the updater folder: update.td0..3 and update.td
// while it runs, update.zip when it succeeded. The last line on standard output is
// "result: CODE TEXT"; the exit status is 0 for code 1 and 1 otherwise. Log lines go to
// standard error, progress (on a terminal only) to standard output once a second.
//
// URL is http:// or https://, its host a name, an IPv4 address or an IPv6 address in brackets.
// --ca FILE trusts the CA certificates of a PEM file besides the system's; --key FILE (a PEM
// public key, as `openssl pkey -pubout` writes it) demands the package's Ed25519 signature at
// the URL with ".sig" at the end of its path, as a product with an update key does. Requests go
// through the proxy the system's settings name (the environment, else the desktop's), which the
// log names; --no-proxy sends them straight to the server. --base FILE (the previous package)
// makes it a delta download, as the updater does with the base it keeps: the block map at the URL
// with ".blockmap" at the end of its path, only the bytes the base lacks fetched, the whole
// package when the map cannot be used. The log ends with the bytes fetched and copied.
#include <easylogging++.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "common/usage.h"
#include "platform/terminal.h"
#include "updater/download/fetch_package.h"
#include "updater/download/http_download.h"
#include "updater/download/package_signature.h"
#include "updater/download/url.h"

namespace {

const char kUsage[] =
    "usage: update-fetch [--dir FOLDER] [--ca FILE] [--key FILE] [--base FILE] [--no-proxy]\n"
    "                    http[s]://HOST[:PORT]/PATH MD5\n";

int Usage() { return usage::Bad(kUsage); }

// Engine log lines go to standard error so that standard output ends with the result line.
class StderrDispatch : public el::LogDispatchCallback {
 protected:
  void handle(const el::LogDispatchData* data) override {
    std::string line = data->logMessage()->logger()->logBuilder()->build(
        data->logMessage(), data->dispatchAction() == el::base::DispatchAction::NormalLog);
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
};

void SetUpLog() {
  el::Configurations conf;
  conf.setToDefault();
  conf.set(el::Level::Global, el::ConfigurationType::ToFile, "false");
  conf.set(el::Level::Global, el::ConfigurationType::ToStandardOutput, "false");
  el::Loggers::reconfigureLogger("default", conf);
  el::Helpers::installLogDispatchCallback<StderrDispatch>("update-fetch-stderr");
}

// A key file: a regular file of at most a few KiB.
bool ReadSmallFile(const std::string& path, std::string* out) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec) || std::filesystem::file_size(path, ec) > 16384)
    return false;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  *out = text.str();
  return static_cast<bool>(in) || in.eof();
}

std::string Human(double bytes) {
  const char* units[] = {"B", "KiB", "MiB", "GiB"};
  int u = 0;
  while (bytes >= 1024 && u < 3) {
    bytes /= 1024;
    ++u;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, u == 0 ? "%.0f %s" : "%.1f %s", bytes, units[u]);
  return buf;
}

// Prints bytes, percentage and speed once a second until stopped.
class Progress {
 public:
  explicit Progress(const tamu::DownloadInfo& info) : info_(info) {
    thread_ = std::thread([this] { Run(); });
  }
  ~Progress() {
    {
      std::lock_guard<std::mutex> lock(m_);
      quit_ = true;
    }
    cv_.notify_all();
    thread_.join();
    std::fputs("\n", stdout);
  }

 private:
  void Run() {
    uint64_t last = 0;
    std::unique_lock<std::mutex> lock(m_);
    while (!cv_.wait_for(lock, std::chrono::seconds(1), [this] { return quit_; })) {
      tamu::DownloadInfo now = info_;
      uint64_t done = now.downloadedSize, total = now.totalSize;
      double speed = done >= last ? static_cast<double>(done - last) : 0;
      last = done;
      int pct = total ? static_cast<int>(done * 100 / total) : 0;
      std::printf("\r%s / %s  %3d%%  %s/s    ", Human(double(done)).c_str(),
                  Human(double(total)).c_str(), pct > 100 ? 100 : pct, Human(speed).c_str());
      std::fflush(stdout);
    }
  }

  const tamu::DownloadInfo& info_;
  std::mutex m_;
  std::condition_variable cv_;
  bool quit_ = false;
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string dir = ".";
  std::string url, md5, ca, keyFile, base;
  bool noProxy = false;
  int pos = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else if (a == "--ca" && i + 1 < argc) {
      ca = argv[++i];
    } else if (a == "--key" && i + 1 < argc) {
      keyFile = argv[++i];
    } else if (a == "--base" && i + 1 < argc) {
      base = argv[++i];
    } else if (a == "--no-proxy") {
      noProxy = true;
    } else if (a == "-h" || a == "--help") {
      return usage::Help(kUsage);
    } else if (pos == 0) {
      url = a, ++pos;
    } else if (pos == 1) {
      md5 = a, ++pos;
    } else {
      return Usage();
    }
  }
  if (pos != 2) return Usage();
  tamu::Url packageUrl;
  std::string why;
  if (!tamu::ParseUrl(url, &packageUrl, &why)) {
    std::fprintf(stderr, "update-fetch: %s\n", why.c_str());
    return 2;
  }
  std::error_code ec;
  std::string key;
  if (!keyFile.empty()) {
    std::string why;
    if (!ReadSmallFile(keyFile, &key) || !tamu::CheckUpdateKey(key, &why)) {
      std::fprintf(stderr, "update-fetch: %s is not a usable Ed25519 public key %s\n",
                   keyFile.c_str(), why.c_str());
      return 2;
    }
  }
  if (!ca.empty() && !std::filesystem::is_regular_file(ca, ec)) {
    std::fprintf(stderr, "update-fetch: %s is not a file\n", ca.c_str());
    return 2;
  }
  if (!base.empty() && !std::filesystem::is_regular_file(base, ec)) {
    std::fprintf(stderr, "update-fetch: %s is not a file\n", base.c_str());
    return 2;
  }
  if (!std::filesystem::is_directory(dir, ec)) {
    std::fprintf(stderr, "update-fetch: %s is not a folder\n", dir.c_str());
    return 2;
  }

  SetUpLog();
  tamu::CHttpDownload http(dir);
  http.SetExtraCaFile(ca);
  http.proxies().SetDisabled(noProxy);
  tamu::DownloadInfo info;
  info.md5 = md5;
  tamu::FetchHooks hooks;
  hooks.updateKey = key;
  hooks.basePath = base;

  int32_t result;
  {
    std::unique_ptr<Progress> progress;
    if (platform::IsTerminal(platform::StdStream::kOutput))
      progress = std::make_unique<Progress>(info);
    result = tamu::FetchPackage(http, packageUrl, info, hooks);
  }
  if (result == tamu::kDownloadOk) {
    // What the run cost on the wire (besides request headers) and what it took from the base.
    const tamu::TransferSummary& s = http.summary();
    LOG(INFO) << (s.delta ? "delta download" : "full download") << ": fetched "
              << s.mapBytes + s.fetchBytes << " bytes (block map " << s.mapBytes
              << ", package " << s.fetchBytes << "), copied " << s.copyBytes
              << " bytes from the base";
  }
  std::string text = result == tamu::kDownloadOk ? "ok" : tamu::DownloadErrorText(result);
  std::printf("result: %d%s%s\n", result, text.empty() ? "" : " ", text.c_str());
  std::fflush(stdout);
  return result == tamu::kDownloadOk ? 0 : 1;
}
