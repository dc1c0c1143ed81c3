/*
 * Tests the launcher log. A Recorder sink stores each text it is handed and can refuse or throw,
 * so the tests can check prefixes, the time zone, cutting at the buffer size, how the dispatcher
 * uses its switches and its sink order, level filtering and the fatal flag. Records are sent when
 * a temporary message object is destroyed at the end of its statement, so each statement that
 * streams into one delivers one record.
 */
#include "launcher/cpplog.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

namespace {

// 2024-03-07 09:05:00 UTC
constexpr time_t kWhen = 1709802300;

// A sink that keeps what it got and answers as told.
class Recorder : public cpplog::BaseLogger {
 public:
  // answer is what sendLogMessage returns; with throws set, it throws before storing anything.
  explicit Recorder(bool answer = true, bool throws = false) : answer_(answer), throws_(throws) {}
  bool sendLogMessage(cpplog::LogData* d) override {
    if (throws_) throw std::runtime_error("sink failure");
    texts.emplace_back(d->text());
    return answer_;
  }
  std::vector<std::string> texts;

 private:
  bool answer_, throws_;
};

TEST(CppLog, LauncherPrefixIsUtcWithoutLeadingZeros) {
  // A zone eight hours away from UTC: a prefix built from local time would show a different hour.
  setenv("TZ", "UTC-8", 1);  // local time must not leak in
  tzset();
  Recorder r;
  n_log::CustomLogMessage(&r, "src/x.cc", 1, "f", cpplog::kInfo, kWhen).stream() << "class path: "
                                                                                 << "c.exe";
  // Adding 3 h 1 min 1 s moves the stamp from 9:5:0 to 12:6:1. The record has no text, yet it
  // still gets its prefix and a line feed.
  n_log::CustomLogMessage(&r, "x.cc", 1, "f", cpplog::kError, kWhen + 3600 * 3 + 61).stream();
  // Level 17 is outside the known levels and gets the letter "O".
  n_log::CustomLogMessage(&r, "x.cc", 1, "f", 17, kWhen).stream() << "odd\n";
  ASSERT_EQ(r.texts.size(), 3u);
  EXPECT_EQ(r.texts[0], "[PEXA][I][2024-3-7 9:5:0] class path: c.exe\n");
  EXPECT_EQ(r.texts[1], "[PEXA][E][2024-3-7 12:6:1] \n");
  EXPECT_EQ(r.texts[2], "[PEXA][O][2024-3-7 9:5:0] odd\n");  // no second line feed
}

TEST(CppLog, PlainPrefix) {
  Recorder r;
  // Backslashes count as separators too, so only "main.cc" stays in the prefix.
  cpplog::LogMessage(&r, "C:\\src\\dir/main.cc", 42, cpplog::kWarn, kWhen).stream() << "x";
  cpplog::LogMessage(&r, "m.cc", 7, cpplog::kError, kWhen).stream() << "y";
  EXPECT_EQ(r.texts[0], "WARN  - main.cc(42): x\n");
  EXPECT_EQ(r.texts[1], "ERROR - m.cc(7): y\n");
}

TEST(CppLog, TextIsCutAtTheBufferAndStillEndsTheLine) {
  Recorder r;
  std::string big(30000, 'a');
  // 30004 bytes of text exceed the 20000-byte buffer; the tail is lost and the last kept byte
  // becomes '\n'.
  n_log::CustomLogMessage(&r, "x.cc", 1, "f", cpplog::kInfo, kWhen).stream() << big << "tail";
  ASSERT_EQ(r.texts.size(), 1u);
  EXPECT_EQ(r.texts[0].size(), cpplog::LogData::kBufferSize);
  EXPECT_EQ(r.texts[0].back(), '\n');
  EXPECT_EQ(r.texts[0][r.texts[0].size() - 2], 'a');
  // Exactly full without a line feed: the last byte becomes the line feed.
  std::string prefix = "INFO  - x.cc(1): ";
  // The prefix plus the b's fill the buffer exactly, so no line feed fits without giving up one b.
  cpplog::LogMessage(&r, "x.cc", 1, cpplog::kInfo, kWhen).stream()
      << std::string(cpplog::LogData::kBufferSize - prefix.size(), 'b');
  EXPECT_EQ(r.texts[1].size(), cpplog::LogData::kBufferSize);
  EXPECT_EQ(r.texts[1].back(), '\n');
}

TEST(CppLog, DispatcherSwitchesFilterOrderAndStops) {
  std::vector<std::string> debug_out;
  std::ostringstream std_out;
  cpplog::KxLogger k;
  // The writer catches the debugger output pieces instead of the system output.
  k.Register(cpplog::KxLogger::kKxDbgLogger,
             std::make_unique<cpplog::KxDbgLogger>(
                 [&](std::string_view s) { debug_out.emplace_back(s); }));
  k.Register(cpplog::KxLogger::kKxStdLogger,
             std::make_unique<cpplog::FilteringLogger>(
                 cpplog::kTrace, std::make_unique<cpplog::OstreamLogger>(std_out)));
  n_log::CustomLogMessage(&k, "x.cc", 1, "f", cpplog::kInfo, kWhen).stream() << "one";
  EXPECT_EQ(debug_out, std::vector<std::string>{"[PEXA][I][2024-3-7 9:5:0] one\n"});
  EXPECT_EQ(std_out.str(), "[PEXA][I][2024-3-7 9:5:0] one\n");

  // Debugger output switched off: only standard error gets the record.
  k.SetEnabled(cpplog::KxLogger::kKxDbgLogger, false);
  n_log::CustomLogMessage(&k, "x.cc", 1, "f", cpplog::kInfo, kWhen).stream() << "two";
  EXPECT_EQ(debug_out.size(), 1u);
  EXPECT_NE(std_out.str().find("two"), std::string::npos);

  // A long record reaches the debugger output in pieces of at most 256 bytes.
  k.SetEnabled(cpplog::KxLogger::kKxDbgLogger, true);
  // The record is 26 bytes of prefix, 600 z and a line feed, 627 bytes in all, so it arrives as
  // pieces of 256, 256 and 115 bytes.
  n_log::CustomLogMessage(&k, "x.cc", 1, "f", cpplog::kInfo, kWhen).stream()
      << std::string(600, 'z');
  std::string joined;
  // Index 0 holds the first record; the second was not sent to this sink.
  for (size_t i = 1; i < debug_out.size(); ++i) {
    EXPECT_LE(debug_out[i].size(), 256u);
    joined += debug_out[i];
  }
  EXPECT_EQ(joined.size(), 26 + 600 + 1u);

  // A sink that refuses stops the walk; a throwing one ends it without escaping.
  cpplog::KxLogger k2;
  // The raw pointers stay usable for checks while k2 owns the objects.
  auto* first = new Recorder(false);
  auto* second = new Recorder();
  k2.Register(cpplog::KxLogger::kKxFilteringLogger, std::unique_ptr<Recorder>(first));
  k2.Register(cpplog::KxLogger::kKxStdLogger, std::unique_ptr<Recorder>(second));
  cpplog::LogData d("x.cc", 1, cpplog::kInfo, kWhen);
  // The first sink refuses, so the walk stops and the second sink never sees the record.
  EXPECT_FALSE(k2.sendLogMessage(&d));
  EXPECT_EQ(first->texts.size(), 1u);
  EXPECT_TRUE(second->texts.empty());
  cpplog::KxLogger k3;
  k3.Register(cpplog::KxLogger::kKxStdLogger, std::make_unique<Recorder>(true, true));
  // The exception is caught inside the dispatcher.
  EXPECT_NO_THROW(k3.sendLogMessage(&d));

  // Filtering by level.
  Recorder* inner = new Recorder();
  cpplog::FilteringLogger f(cpplog::kWarn, std::unique_ptr<Recorder>(inner));
  cpplog::LogData low("x.cc", 1, cpplog::kInfo, kWhen);
  // A kInfo record under a kWarn threshold is reported as delivered but not passed on.
  EXPECT_TRUE(f.sendLogMessage(&low));
  EXPECT_TRUE(inner->texts.empty());
}

TEST(CppLog, FatalRecordSetsTheFlag) {
  Recorder r;
  // The flag is process-wide and never cleared, so this holds only while no earlier test in the
  // process has sent a FATAL record.
  EXPECT_FALSE(cpplog::FatalSeen());
  cpplog::LogMessage(&r, "x.cc", 1, cpplog::kError, kWhen).stream() << "e";
  EXPECT_FALSE(cpplog::FatalSeen());
  cpplog::LogMessage(&r, "x.cc", 1, cpplog::kFatal, kWhen).stream() << "f";
  EXPECT_TRUE(cpplog::FatalSeen());
}

}  // namespace
