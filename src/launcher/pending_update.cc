#include "launcher/pending_update.h"

#include <filesystem>
#include <system_error>

#include "common/unzip_layer.h"

namespace fs = std::filesystem;

namespace {

std::string WithSlash(const std::string& dir) {
  return dir.empty() || dir.back() == '/' ? dir : dir + "/";
}

}  // namespace

namespace launcher {

const char* InstallResultText(InstallResult result) {
  switch (result) {
    case InstallResult::kNoPackage:
      return "no pending update";
    case InstallResult::kInstalled:
      return "update installed";
    case InstallResult::kSomeFailed:
      return "update installed in part: some files kept their old version";
    case InstallResult::kUnreadable:
      return "update package unreadable, deleted";
  }
  return "unknown install result";
}

void PrepareUpdatePackageIn(const std::string& app_dir) {
  std::string dir = WithSlash(app_dir);
  std::error_code ec;
  // The updater's copy of itself (program names carry no .exe here), its section files and the
  // record that would let it continue them.
  for (const char* name :
       {"temp/Updater", "temp/update.td0", "temp/update.td1", "temp/update.td2", "temp/update.td3",
        "temp/update.td", "temp/update.resume", "temp/update.resume.tmp"}) {
    fs::remove(dir + name, ec);
  }
  const std::string pending = dir + "temp/update.zip";
  if (!fs::exists(fs::symlink_status(pending, ec))) return;
  // A rename moves the package in one step; across file systems (temp/ mounted elsewhere) it is
  // copied. Either way the copy in temp/ goes.
  if (!fs::is_symlink(fs::symlink_status(pending, ec))) {
    fs::rename(pending, dir + "update.zip", ec);
    if (!ec) return;
  }
  fs::copy_file(pending, dir + "update.zip", fs::copy_options::overwrite_existing, ec);
  fs::remove(pending, ec);
}

InstallResult InstallUpdatePackageIn(const std::string& app_dir, std::string* err) {
  std::string dir = WithSlash(app_dir);
  const std::string package = dir + "update.zip";
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(package, ec))) return InstallResult::kNoPackage;
  unzip::ExtractStats stats;
  bool ok = unzip::ExtractAll(package, dir, err, &stats);
  fs::remove(package, ec);
  if (!stats.opened) return InstallResult::kUnreadable;
  return ok ? InstallResult::kInstalled : InstallResult::kSomeFailed;
}

}  // namespace launcher
