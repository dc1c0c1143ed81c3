#include "updater/download/resume_record.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/testing/test_support.h"

namespace tamu {
namespace {

namespace fs = std::filesystem;

ResumeRecord Sample() {
  ResumeRecord r;
  r.url = "https://h:8443/p.zip";
  r.md5 = "0123456789abcdef0123456789abcdef";
  r.total = 1000003;
  r.etag = "\"5f-1a\"";
  r.lastModified = "Tue, 15 Dec 2026 11:00:00 GMT";
  return r;
}

TEST(ResumeRecord, WrittenAtomicallyAndReadBack) {
  testsupport::TempTree dir;
  const std::string path = dir.str() + "/update.resume";
  std::string err;
  ASSERT_TRUE(WriteResumeRecord(path, Sample(), &err)) << err;
  EXPECT_FALSE(fs::exists(path + ".tmp"));
  ResumeRecord back;
  ASSERT_TRUE(ReadResumeRecord(path, &back));
  EXPECT_TRUE(SamePackage(back, Sample()));
  // A value that would forge a line is not written.
  ResumeRecord forged = Sample();
  forged.etag = "\"x\"\ntotal 5";
  EXPECT_FALSE(WriteResumeRecord(path, forged, &err));
  ASSERT_TRUE(ReadResumeRecord(path, &back));
  EXPECT_EQ(back.total, 1000003u);

  // A delta run's record: its base, its map and what each connection fetched come back.
  ResumeRecord delta = Sample();
  delta.base = "5000 1734260400123456789";
  delta.map = "fedcba9876543210fedcba9876543210";
  delta.fetched = {0, 262144, 7, 300000};
  ASSERT_TRUE(WriteResumeRecord(path, delta, &err)) << err;
  ASSERT_TRUE(ReadResumeRecord(path, &back));
  EXPECT_TRUE(SamePackage(back, delta));
  EXPECT_EQ(back.fetched, delta.fetched);
  EXPECT_FALSE(SamePackage(back, Sample()));  // a full download does not take a delta's record
}

TEST(ResumeRecord, AnythingElseIsNoRecord) {
  testsupport::TempTree dir;
  const std::string good =
      "qoru-update-resume 1\nurl h/p\nmd5 aa\ntotal 10\netag \"e\"\nlast-modified x\n";
  std::string seventeen;
  for (int i = 0; i < 17; ++i) seventeen += " 1";
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"other magic", "qoru-update-resume 2\nurl h/p\nmd5 aa\ntotal 10\n"},
      {"no url", "qoru-update-resume 1\nmd5 aa\ntotal 10\n"},
      {"no md5", "qoru-update-resume 1\nurl h/p\ntotal 10\n"},
      {"total not a number", "qoru-update-resume 1\nurl h/p\nmd5 aa\ntotal 1e3\n"},
      {"total zero", "qoru-update-resume 1\nurl h/p\nmd5 aa\ntotal 0\n"},
      {"total too long", "qoru-update-resume 1\nurl h/p\nmd5 aa\ntotal 99999999999999999999\n"},
      {"larger than a record", good + std::string(9000, 'x')},
      {"fetched not a number", good + "base 1 2\nmap ab\nfetched 10 -3\n"},
      {"fetched too many counts", good + "base 1 2\nmap ab\nfetched" + seventeen + "\n"},
  };
  const std::string path = dir.str() + "/update.resume";
  ResumeRecord r;
  std::ofstream(path) << good;
  ASSERT_TRUE(ReadResumeRecord(path, &r));
  for (const Case& c : cases) {
    std::ofstream(path, std::ios::trunc) << c.text;
    EXPECT_FALSE(ReadResumeRecord(path, &r)) << c.what;
  }
  // Only a regular file: not a folder, not a link to a good record.
  std::ofstream(dir.str() + "/elsewhere") << good;
  fs::remove(path);
  fs::create_symlink(dir.str() + "/elsewhere", path);
  EXPECT_FALSE(ReadResumeRecord(path, &r));
  EXPECT_FALSE(ReadResumeRecord(dir.str(), &r));
}

TEST(ResumeRecord, ValidatorAndSamePackage) {
  ResumeRecord r = Sample();
  EXPECT_EQ(ResumeValidator(r), "\"5f-1a\"");
  r.etag = "W/\"5f-1a\"";  // a weak tag cannot go into If-Range
  EXPECT_EQ(ResumeValidator(r), "Tue, 15 Dec 2026 11:00:00 GMT");
  r.lastModified.clear();
  EXPECT_EQ(ResumeValidator(r), "");

  ResumeRecord upper = Sample();
  upper.md5 = "0123456789ABCDEF0123456789ABCDEF";
  EXPECT_TRUE(SamePackage(Sample(), upper));
  for (auto change : std::initializer_list<void (*)(ResumeRecord&)>{
           [](ResumeRecord& x) { x.url += "?v=2"; }, [](ResumeRecord& x) { x.md5[0] = 'f'; },
           [](ResumeRecord& x) { x.total += 1; }, [](ResumeRecord& x) { x.etag = "\"60-1a\""; },
           [](ResumeRecord& x) { x.lastModified = "Wed"; },
           [](ResumeRecord& x) { x.base = "5000 1"; }, [](ResumeRecord& x) { x.map = "ab"; }}) {
    ResumeRecord other = Sample();
    change(other);
    EXPECT_FALSE(SamePackage(Sample(), other));
  }
}

}  // namespace
}  // namespace tamu
