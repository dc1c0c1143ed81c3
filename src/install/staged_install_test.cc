#include "install/staged_install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "common/testing/test_support.h"
#include "common/testing/zip_writer.h"
#include "install/update_watch.h"
#include "platform/folder_switch.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace fs = std::filesystem;

namespace {

using install::InstallRecord;
using install::Result;
using testsupport::ReadFile;
using testsupport::WriteFile;

uint64_t Ino(const fs::path& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

class StagedInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    top_ = tree_.path();
    app_ = top_ / "app";
    WriteFile(app_ / "client", "old client", true);
    WriteFile(app_ / "res/keep.dat", "untouched", true);
    WriteFile(app_ / "vppres/VppConfig.xml", "<old settings/>", true);
    ASSERT_TRUE(install::ResolveAppFolders(app_.string(), &f_, nullptr));
    o_.log = [this](const std::string& line) { log_ += line + "\n"; };
  }
  std::string Package(const std::vector<ziptest::Entry>& entries) {
    static int n = 0;
    std::string path = (top_ / ("package" + std::to_string(n++) + ".zip")).string();
    EXPECT_TRUE(ziptest::WriteZip(path, entries));
    return path;
  }
  Result Install(const std::string& package) {
    detail_.clear();
    install::Settle(f_, o_);
    return install::InstallPackage(f_, package, o_, &detail_);
  }

  testsupport::TempTree tree_{"staged_install"};
  fs::path top_, app_;
  install::AppFolders f_;
  install::Options o_;
  std::string log_, detail_;
};

// The new version shares the unchanged files with the previous one; settings the old programs
// rewrote while the stage was built (replaced whole, so a new inode) are carried over as they are
// at the switch; the package goes.
TEST_F(StagedInstallTest, SwitchSharesUnchangedFilesAndCarriesSettingsWrittenMeanwhile) {
  std::string package = Package({{.name = "client", .data = "new client"}});
  const std::string packageBytes = ReadFile(package);
  WriteFile(app_ / install::kDeltaBase, "the package installed before", true);
  const uint64_t kept_ino = Ino(app_ / "res/keep.dat");
  const uint64_t old_folder = Ino(app_);
  o_.exchange = [&](const std::string& a, const std::string& b, int* e) {
    if (a == f_.app) {  // the switch itself: the old pre-processor writes its settings back now
      WriteFile(app_ / "vppres/VppConfig.xml.tmp", "<settings of the last moment/>");
      fs::rename(app_ / "vppres/VppConfig.xml.tmp", app_ / "vppres/VppConfig.xml");
    }
    return platform::ExchangePaths(a, b, e);
  };
  ASSERT_EQ(Install(package), Result::kSwitched) << detail_ << log_;
  EXPECT_EQ(ReadFile(app_ / "client"), "new client");
  EXPECT_EQ(ReadFile(app_ / "vppres/VppConfig.xml"), "<settings of the last moment/>");
  EXPECT_EQ(Ino(app_ / "res/keep.dat"), kept_ino) << "a hard link, not a copy";
  EXPECT_EQ(Ino(f_.previous), old_folder);
  EXPECT_EQ(ReadFile(fs::path(f_.previous) / "client"), "old client");
  EXPECT_FALSE(fs::exists(f_.stage));
  EXPECT_FALSE(fs::exists(package));
  EXPECT_TRUE(install::AwaitsWatch(f_));
  // The package is the next delta's base, the one base of the new version; the way back keeps
  // the base of its own version.
  EXPECT_TRUE(ReadFile(app_ / install::kDeltaBase) == packageBytes);
  EXPECT_EQ(std::distance(fs::directory_iterator(app_ / "temp"), fs::directory_iterator()), 1);
  EXPECT_EQ(ReadFile(fs::path(f_.previous) / install::kDeltaBase), "the package installed before");

  // The same package again is not installed twice (killed after the switch, before it was gone).
  std::string again = Package({{.name = "client", .data = "new client"}});
  EXPECT_EQ(Install(again), Result::kAlreadyInstalled);
  EXPECT_EQ(Ino(f_.previous), old_folder) << "the way back is kept";
}

// Where no switch can be made the package goes in entry by entry, and the log says why.
TEST_F(StagedInstallTest, FileSystemWithoutExchangeInstallsEntryByEntry) {
  o_.exchange = [](const std::string&, const std::string&, int* e) {
    *e = EINVAL;
    return false;
  };
  std::string package = Package({{.name = "client", .data = "v2"}});
  const std::string packageBytes = ReadFile(package);
  EXPECT_EQ(Install(package), Result::kInPlace) << detail_;
  EXPECT_EQ(ReadFile(app_ / "client"), "v2");
  EXPECT_TRUE(ReadFile(app_ / install::kDeltaBase) == packageBytes) << "kept as the delta base";
  EXPECT_NE(log_.find("update installed entry by entry: the file system cannot exchange two "
                      "folders: Invalid argument"),
            std::string::npos)
      << log_;
  EXPECT_FALSE(fs::exists(f_.stage));
  EXPECT_FALSE(fs::exists(f_.stage + ".probe"));
}

// A package that fails half way leaves the version whole and nothing beside it.
TEST_F(StagedInstallTest, PackageFailingHalfWayChangesNothing) {
  std::string data(20000, 'n');
  std::string package = Package({{.name = "client", .data = "v2"},
                                 {.name = "res/keep.dat",
                                  .data = data,
                                  .raw = true,
                                  .declared_size = data.size(),
                                  .crc = 1}});
  EXPECT_EQ(Install(package), Result::kNotWhole);
  EXPECT_EQ(ReadFile(app_ / "client"), "old client");
  EXPECT_FALSE(fs::exists(f_.stage));
  EXPECT_TRUE(fs::exists(package)) << "the caller's rules decide";
}

// What a stopped install or watch left is finished or cleared at the next start, told by the
// record and by which folder holds which inode.
TEST_F(StagedInstallTest, SettleFinishesWhatAStoppedInstallLeft) {
  struct Case {
    const char* name;
    InstallRecord::Phase phase;
    bool switched;      // the new version holds the folder's path
    bool old_at_stage;  // the old version still where the stage was (exchanged, not renamed)
    bool has_previous;  // the previous version kept
    bool awaits;        // Settle's answer
    InstallRecord::Phase after;
    const char* folder;  // what the application folder holds afterwards
  };
  const Case cases[] = {
      {"leftovers without a record", InstallRecord::kNone, false, true, true, false,
       InstallRecord::kNone, "old"},
      {"killed before the exchange", InstallRecord::kSwitching, false, true, false, false,
       InstallRecord::kNone, "old"},
      {"killed right after the exchange", InstallRecord::kSwitching, true, true, false, true,
       InstallRecord::kUnconfirmed, "new"},
      {"switched, watch not done", InstallRecord::kUnconfirmed, true, false, true, true,
       InstallRecord::kUnconfirmed, "new"},
      {"rollback exchanged, record not updated", InstallRecord::kUnconfirmed, false, false, true,
       false, InstallRecord::kRolledBack, "old"},
      {"previous version gone", InstallRecord::kUnconfirmed, true, false, false, false,
       InstallRecord::kConfirmed, "new"},
      {"confirmed, previous not yet deleted", InstallRecord::kConfirmed, true, false, true, false,
       InstallRecord::kConfirmed, "new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& p : {f_.app, f_.stage, f_.previous, f_.record}) fs::remove_all(p);
    // Two versions, as the folders a real install makes.
    fs::path old_dir = top_ / "old", new_dir = top_ / "new";
    WriteFile(old_dir / "version", "old", true);
    WriteFile(new_dir / "version", "new", true);
    InstallRecord rec;
    rec.phase = c.phase;
    rec.package = "ab12";
    rec.old_ino = Ino(old_dir);
    rec.new_ino = Ino(new_dir);
    fs::rename(c.switched ? new_dir : old_dir, app_);
    fs::path other = c.switched ? old_dir : new_dir;
    if (c.old_at_stage) {
      fs::rename(other, f_.stage);
      if (c.has_previous) WriteFile(fs::path(f_.previous) / "version", "older", true);
    } else if (c.has_previous) {
      fs::rename(other, f_.previous);
    } else {
      fs::remove_all(other);
    }
    if (c.phase != InstallRecord::kNone) {
      ASSERT_TRUE(install::WriteInstallRecord(f_, rec, nullptr));
    }

    EXPECT_EQ(install::Settle(f_, o_), c.awaits);
    EXPECT_EQ(ReadFile(app_ / "version"), c.folder);
    InstallRecord after = install::ReadInstallRecord(f_);
    EXPECT_EQ(after.phase, c.after);
    EXPECT_FALSE(fs::exists(f_.stage));
    EXPECT_EQ(fs::exists(f_.previous), c.awaits);
    if (c.after == InstallRecord::kRolledBack) {
      EXPECT_EQ(after.rejected, "ab12");
    }
  }
}

// The watch over a client just switched in: how it ends decides between keeping the update and
// switching back.
TEST_F(StagedInstallTest, WatchConfirmsOrRollsBack) {
  struct Case {
    const char* script;
    install::WatchResult::Kind kind;
    const char* says;
  };
  const Case cases[] = {
      {"kill -SEGV $$", install::WatchResult::kRolledBack,
       "update rolled back: the new client ended by signal 11 (SIGSEGV) after"},
      {"exit 3", install::WatchResult::kRolledBack,
       "update rolled back: the new client ended with code 3 after"},
      {"exit 0", install::WatchResult::kConfirmed, "update confirmed: the new client ended with 0"},
      {"sleep 3", install::WatchResult::kConfirmed, "update confirmed: the new client ran 1."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    for (const std::string& p : {f_.app, f_.previous, f_.record}) fs::remove_all(p);
    WriteFile(app_ / "client", "#!/bin/sh\necho old >>" + (top_ / "started").string() + "\n", true);
    fs::permissions(app_ / "client", fs::perms(0755));
    fs::remove(top_ / "started");
    WriteFile(app_ / install::kDeltaBase, "the running version's package", true);
    std::string package = Package({{.name = "client",
                                    .data = std::string("#!/bin/sh\n") + c.script + "\n",
                                    .host = 3,
                                    .external = 0100755u << 16}});
    const std::string packageBytes = ReadFile(package);
    ASSERT_EQ(Install(package), Result::kSwitched) << detail_;
    std::string rejected = install::ReadInstallRecord(f_).package;

    install::WatchResult r =
        install::WatchClient(f_, (app_ / "client").string(), "", 1, nullptr, o_);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.text.rfind(c.says, 0), 0u) << r.text;
    EXPECT_FALSE(fs::exists(f_.previous));
    InstallRecord rec = install::ReadInstallRecord(f_);
    if (c.kind == install::WatchResult::kRolledBack) {
      EXPECT_EQ(rec.phase, InstallRecord::kRolledBack);
      EXPECT_EQ(rec.rejected, rejected);
      // A release rolled back is no base: the base is the one of the version back in place.
      EXPECT_EQ(ReadFile(app_ / install::kDeltaBase), "the running version's package");
      // The previous client started again; the package stays out.
      EXPECT_TRUE(testsupport::WaitUntil([&] { return ReadFile(top_ / "started") == "old\n"; }));
      std::string same = Package({{.name = "client",
                                   .data = std::string("#!/bin/sh\n") + c.script + "\n",
                                   .host = 3,
                                   .external = 0100755u << 16}});
      EXPECT_EQ(Install(same), Result::kRejected);
    } else {
      EXPECT_EQ(rec.phase, InstallRecord::kConfirmed);
      EXPECT_FALSE(fs::exists(top_ / "started"));
      EXPECT_TRUE(ReadFile(app_ / install::kDeltaBase) == packageBytes);
    }
  }
}

TEST(InstallRecordTest, TextRoundTripsAndDamageReadsAsNoRecord) {
  InstallRecord r;
  r.phase = InstallRecord::kUnconfirmed;
  r.package = "0123abcd";
  r.new_ino = 42;
  r.old_ino = 7;
  r.rejected = "ff";
  InstallRecord back = install::ParseInstallRecord(install::FormatInstallRecord(r));
  EXPECT_EQ(install::FormatInstallRecord(back), install::FormatInstallRecord(r));
  const char* damaged[] = {
      "phase=unconfirmed\npackage=0123\nnew=42\nrejected=ff\n",     // no old folder
      "phase=switching\npackage=XYZ\nnew=1\nold=2\nrejected=ff\n",  // not a digest
      "phase=later\npackage=01\nnew=1\nold=2\nrejected=ff\n",       // unknown phase
      "phase=confirmed\npackage=01\nnew=99999999999999999999999\nold=2\nrejected=ff\n",
  };
  for (const char* text : damaged) {
    SCOPED_TRACE(text);
    InstallRecord d = install::ParseInstallRecord(text);
    EXPECT_EQ(d.phase, InstallRecord::kNone);
    EXPECT_EQ(d.rejected, "ff") << "a rolled-back package stays remembered";
  }
}

}  // namespace
