/*
 * Checks the launcher's pending-update steps on a scratch tree. Each test builds app/ with an old
 * client, a keep.dat and a temp/ folder, and writes a package with the zip test writer. It then
 * runs PrepareUpdatePackageIn and InstallUpdatePackageIn and reads back the files and folder
 * listings. The cases cover a full install with temp cleanup, nothing pending, a package left in
 * the app folder, damaged packages and a package without entries.
 */
#include "launcher/pending_update.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/testing/test_support.h"
#include "common/testing/zip_writer.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace fs = std::filesystem;

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

class PendingUpdateTest : public ::testing::Test {
 protected:
  // The client and keep.dat give each test content to compare after an install; keep.dat is in no
  // package here except the damaged one, so it shows what an install leaves alone.
  void SetUp() override {
    top_ = tree_.path();
    app_ = top_ / "app";
    fs::create_directories(app_ / "temp");
    WriteFile(app_ / "client", "old client");
    WriteFile(app_ / "keep.dat", "untouched");
  }
  testsupport::TempTree tree_{"pending_update"};
  fs::path top_, app_;
};

TEST_F(PendingUpdateTest, PendingPackageIsInstalledAndTemporaryFilesGo) {
  // Every name here except other.txt is expected to go from temp/ during preparation.
  for (const char* n : {"Updater", "update.td0", "update.td1", "update.td2", "update.td3",
                        "update.td", "update.resume", "other.txt"}) {
    WriteFile(app_ / "temp" / n, "x");
  }
  // The entry "../escape.txt" must land inside the folder as escape.txt, never beside app/ in the
  // parent.
  ASSERT_TRUE(ziptest::WriteZip((app_ / "temp/update.zip").string(),
                                {{.name = "client", .data = "new client"},
                                 {.name = "res/", .external = 0x10},
                                 {.name = "res/skin.png", .data = "png"},
                                 {.name = "../escape.txt", .data = "e"}}));
  launcher::PrepareUpdatePackageIn(app_.string());
  EXPECT_FALSE(fs::exists(app_ / "temp/update.zip"));
  EXPECT_TRUE(fs::exists(app_ / "update.zip"));
  std::vector<std::string> left;
  for (auto& e : fs::directory_iterator(app_ / "temp")) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"other.txt"});

  // The package now sits at app/update.zip, which is where the install looks for it.
  launcher::PendingInstall p = launcher::InstallUpdatePackageIn(app_.string());
  EXPECT_TRUE(p.found);
  EXPECT_EQ(p.result, install::Result::kSwitched) << p.detail;
  EXPECT_TRUE(p.watch);  // the previous version waits beside the folder for the client's watch
  // The old version is kept in the parent as .app.update-previous, named after the folder's own
  // name.
  EXPECT_TRUE(fs::is_directory(top_ / ".app.update-previous"));
  EXPECT_FALSE(fs::exists(app_ / "update.zip"));
  EXPECT_EQ(ReadFile(app_ / "client"), "new client");
  EXPECT_EQ(ReadFile(app_ / "res/skin.png"), "png");
  EXPECT_EQ(ReadFile(app_ / "escape.txt"), "e");
  // keep.dat is not in the package, so the switched-in version still carries it over unchanged.
  EXPECT_EQ(ReadFile(app_ / "keep.dat"), "untouched");
  EXPECT_FALSE(fs::exists(top_ / "escape.txt"));
}

TEST_F(PendingUpdateTest, NothingPendingOnlyCleansTemp) {
  WriteFile(app_ / "temp/update.td2", "x");
  launcher::PrepareUpdatePackageIn(app_.string());
  EXPECT_FALSE(fs::exists(app_ / "temp/update.td2"));
  launcher::PendingInstall p = launcher::InstallUpdatePackageIn(app_.string());
  EXPECT_FALSE(p.found);
  EXPECT_FALSE(p.watch);
  EXPECT_EQ(ReadFile(app_ / "client"), "old client");
}

TEST_F(PendingUpdateTest, LeftOverPackageInTheAppFolderIsInstalled) {
  // No temp/update.zip here: the package already sits in the application folder, and preparation
  // must leave it there for the install.
  ASSERT_TRUE(
      ziptest::WriteZip((app_ / "update.zip").string(), {{.name = "client", .data = "v2"}}));
  launcher::PrepareUpdatePackageIn(app_.string());
  EXPECT_EQ(launcher::InstallUpdatePackageIn(app_.string()).result, install::Result::kSwitched);
  EXPECT_EQ(ReadFile(app_ / "client"), "v2");
  EXPECT_FALSE(fs::exists(app_ / "update.zip"));
}

TEST_F(PendingUpdateTest, DamagedPackageIsDeletedWithoutHarm) {
  // 5000 bytes of 'z' hold no archive structure at all, so the install cannot read them and the
  // old client stays.
  WriteFile(app_ / "temp/update.zip", std::string(5000, 'z'));
  launcher::PrepareUpdatePackageIn(app_.string());
  EXPECT_EQ(launcher::InstallUpdatePackageIn(app_.string()).result, install::Result::kUnreadable);
  EXPECT_FALSE(fs::exists(app_ / "update.zip"));
  EXPECT_EQ(ReadFile(app_ / "client"), "old client");

  // A package whose entry is damaged: nothing of it is installed (the version stays whole), the
  // package goes and the stage with it.
  std::string data(20000, 'n');
  // The client entry's stored checksum does not match its data, so reading it fails partway; the
  // test expects the detail to name the CRC.
  ASSERT_TRUE(ziptest::WriteZip(
      (app_ / "update.zip").string(),
      {{.name = "client", .data = data, .raw = true, .declared_size = data.size(), .crc = 1234},
       {.name = "keep.dat", .data = "v2"}}));
  launcher::PendingInstall p = launcher::InstallUpdatePackageIn(app_.string());
  EXPECT_EQ(p.result, install::Result::kNotWhole);
  EXPECT_NE(p.detail.find("CRC"), std::string::npos) << p.detail;
  EXPECT_EQ(ReadFile(app_ / "client"), "old client");
  EXPECT_EQ(ReadFile(app_ / "keep.dat"), "untouched");
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(app_)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  // Only the original entries remain: no temporary or part files of the aborted install are left
  // in the folder.
  EXPECT_EQ(names, (std::vector<std::string>{"client", "keep.dat", "temp"}));
  EXPECT_FALSE(fs::exists(top_ / ".app.update-stage"));
}

// An archive without entries (the end record alone) is a valid package: installing it changes
// nothing, counts as success and the package goes.
TEST_F(PendingUpdateTest, PackageWithoutEntriesInstallsNothingAndSucceeds) {
  std::string end_record = "PK\x05\x06" + std::string(18, '\0');
  WriteFile(app_ / "temp/update.zip", end_record);
  launcher::PrepareUpdatePackageIn(app_.string());
  // Only Installed() is checked, so the exact result value is left open.
  EXPECT_TRUE(install::Installed(launcher::InstallUpdatePackageIn(app_.string()).result));
  EXPECT_FALSE(fs::exists(app_ / "update.zip"));
  EXPECT_EQ(ReadFile(app_ / "client"), "old client");
  EXPECT_EQ(ReadFile(app_ / "keep.dat"), "untouched");
}

}  // namespace
