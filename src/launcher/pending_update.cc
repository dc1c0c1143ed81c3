#include "launcher/pending_update.h"

#include <filesystem>
#include <system_error>

#include "common/unzip_layer.h"
#include "platform/exe_path.h"

namespace fs = std::filesystem;

namespace {

std::string WithSlash(const std::string& dir) {
  return dir.empty() || dir.back() == '/' ? dir : dir + "/";
}

}  // namespace

bool GetModuleDirA(std::string* dir) {
  std::string d = platform::ExecutableDir();
  if (d.empty()) return false;
  *dir = WithSlash(d);
  return true;
}

void PrepareUpdatePackage() {
  std::string dir;
  if (!GetModuleDirA(&dir)) return;
  launcher::PrepareUpdatePackageIn(dir);
}

void InstallUpdatePackage() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return;
  launcher::InstallUpdatePackageIn(cwd.string());
}

namespace launcher {

void PrepareUpdatePackageIn(const std::string& app_dir) {
  std::string dir = WithSlash(app_dir);
  std::error_code ec;
  // The updater's copy of itself (program names carry no .exe here) and its section files.
  for (const char* name : {"temp/Updater", "temp/update.td0", "temp/update.td1", "temp/update.td2",
                           "temp/update.td3", "temp/update.td"}) {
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

int InstallUpdatePackageIn(const std::string& app_dir) {
  std::string dir = WithSlash(app_dir);
  const std::string package = dir + "update.zip";
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(package, ec))) return 0;
  int failed = 0;
  {
    std::string err;
    std::unique_ptr<unzip::UnzipArchive> archive = unzip::UnzipArchive::Open(package, dir, &err);
    if (!archive) {
      failed = -1;
    } else {
      unzip::ZipEntry count;
      archive->GetItem(-1, &count, &err);
      for (int i = 0; i < count.index && i < archive->count(); ++i) {
        // Each file is replaced whole by the extraction itself, so the old file is not deleted
        // first: an entry that fails keeps the installed file instead of losing it.
        unzip::ZipEntry entry;
        if (!archive->GetItem(i, &entry, &err) || entry.name.empty() ||
            !archive->Extract(i, entry.name, &err)) {
          ++failed;
        }
      }
    }
  }
  fs::remove(package, ec);
  return failed;
}

}  // namespace launcher
