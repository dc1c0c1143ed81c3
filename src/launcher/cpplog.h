// The launcher's small stream-based log: a record collects its text in a fixed buffer, a
// dispatching logger hands the finished record to the sinks that are switched on, and each sink
// filters by level before it writes. Records go to the debugger output (the system log) and to
// standard error; there is no log file.
#ifndef QORU_LAUNCHER_CPPLOG_H_
#define QORU_LAUNCHER_CPPLOG_H_

#include <ctime>
#include <functional>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace cpplog {

enum LogLevel { kTrace = 0, kDebug = 1, kInfo = 2, kWarn = 3, kError = 4, kFatal = 5 };

const char* LevelName(int level);    // "TRACE" ... "FATAL", "OTHER"
const char* LevelLetter(int level);  // "T" ... "F", "O"

// A stream buffer over a fixed array; what does not fit is cut off.
class FixedBuffer : public std::streambuf {
 public:
  FixedBuffer(char* begin, size_t size) { setp(begin, begin + size); }
  size_t size() const { return static_cast<size_t>(pptr() - pbase()); }
  char* data() const { return pbase(); }
  bool full() const { return pptr() == epptr(); }
  void Rewind(size_t n) { pbump(-static_cast<int>(n)); }

 protected:
  int_type overflow(int_type) override { return traits_type::eof(); }
};

// One record: its text (at most kBufferSize bytes), level, source place and creation time.
class LogData {
 public:
  static constexpr size_t kBufferSize = 20000;

  LogData(const char* file, int line, int level, time_t when);
  LogData(const LogData&) = delete;
  LogData& operator=(const LogData&) = delete;

  std::ostream& stream() { return stream_; }
  std::string_view text() const { return std::string_view(buf_.data(), buf_.size()); }
  // Ends the text with a line feed; when the buffer is full, its last byte becomes the line feed.
  void EndLine();

  int level;
  std::string file;
  std::string base_name;  // after the last slash or backslash
  int line;
  time_t time;
  struct tm utc;

 private:
  char bytes_[kBufferSize];
  FixedBuffer buf_{bytes_, kBufferSize};
  std::ostream stream_{&buf_};
};

class BaseLogger {
 public:
  virtual ~BaseLogger() = default;
  // Sends a finished record; returns whether the caller may free it.
  virtual bool sendLogMessage(LogData* data) = 0;
};

// Drops records below the threshold (reported as freeable) and passes the others on.
class FilteringLogger : public BaseLogger {
 public:
  FilteringLogger(int threshold, std::unique_ptr<BaseLogger> inner)
      : threshold_(threshold), inner_(std::move(inner)) {}
  bool sendLogMessage(LogData* data) override;

 private:
  int threshold_;
  std::unique_ptr<BaseLogger> inner_;
};

// Writes the record's text to a stream and flushes it.
class OstreamLogger : public BaseLogger {
 public:
  explicit OstreamLogger(std::ostream& out) : out_(&out) {}
  bool sendLogMessage(LogData* data) override;

 protected:
  OstreamLogger() = default;
  void set_stream(std::ostream* out) { out_ = out; }

 private:
  std::ostream* out_ = nullptr;
};

class StdErrLogger : public OstreamLogger {
 public:
  StdErrLogger();
};

// A stream whose 256-byte buffer goes to the debugger output each time it fills up or is flushed.
class DebugOutputBuffer : public std::streambuf {
 public:
  using Writer = std::function<void(std::string_view)>;
  explicit DebugOutputBuffer(Writer writer);

 protected:
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  void Hand();
  char bytes_[256];
  Writer writer_;
};

class OutputDebugStringLogger : public OstreamLogger {
 public:
  // `writer` receives each piece; by default the system's debugger output.
  explicit OutputDebugStringLogger(DebugOutputBuffer::Writer writer = {});

 private:
  DebugOutputBuffer buffer_;
  std::ostream stream_;
};

class KxDbgLogger : public FilteringLogger {
 public:
  explicit KxDbgLogger(DebugOutputBuffer::Writer writer = {})
      : FilteringLogger(kTrace, std::make_unique<OutputDebugStringLogger>(std::move(writer))) {}
};

class KxStdLogger : public FilteringLogger {
 public:
  KxStdLogger() : FilteringLogger(kTrace, std::make_unique<StdErrLogger>()) {}
};

// A further filtering kind that the dispatcher knows; the launcher registers none.
class KxFilteringLogger : public FilteringLogger {
 public:
  using FilteringLogger::FilteringLogger;
};

// The dispatcher: registered sinks in order, each tagged with its kind, and a switch per kind.
class KxLogger : public BaseLogger {
 public:
  enum Kind { kKxStdLogger = 0, kKxDbgLogger = 1, kKxFilteringLogger = 2 };

  void Register(Kind kind, std::unique_ptr<BaseLogger> sink);
  void SetEnabled(Kind kind, bool on) { enabled_[kind] = on; }
  bool IsEnabled(Kind kind) const { return enabled_[kind]; }
  bool sendLogMessage(LogData* data) override;

 private:
  struct Sink {
    Kind kind;
    std::unique_ptr<BaseLogger> logger;
  };
  std::vector<Sink> sinks_;
  bool enabled_[3] = {true, true, true};
};

// The process-wide dispatcher: all switches on, a KxDbgLogger then a KxStdLogger registered.
KxLogger& GlobalLogger();

// True once a FATAL record has been sent; the program goes on.
bool FatalSeen();

// One record being written: the prefix goes in before the first text, and the record is sent
// when the object is destroyed (at the end of the statement that streams into it).
class LogMessage {
 public:
  LogMessage(BaseLogger* logger, const char* file, int line, int level = kInfo,
             time_t when = std::time(nullptr));
  virtual ~LogMessage();
  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;

  std::ostream& stream();
  LogData& data() { return *data_; }

 protected:
  // "INFO  - file.cc(12): "
  virtual void WritePrefix();
  // Writes the prefix when still missing and sends the record, once. Derived classes call it
  // from their destructor so that their prefix is the one used.
  void Finish();

 private:
  BaseLogger* logger_;
  std::unique_ptr<LogData> data_;
  bool prefixed_ = false;
  bool sent_ = false;
};

}  // namespace cpplog

namespace n_log {

// The launcher's records: "[PEXA][I][2024-3-7 9:5:0] " in UTC, with the writing function's name.
class CustomLogMessage : public cpplog::LogMessage {
 public:
  CustomLogMessage(cpplog::BaseLogger* logger, const char* file, int line, const char* function,
                   int level = cpplog::kInfo, time_t when = std::time(nullptr));
  ~CustomLogMessage() override;
  const std::string& function() const { return function_; }

 protected:
  void WritePrefix() override;

 private:
  std::string function_;
};

}  // namespace n_log

// Writes one launcher record at `level` through the process-wide dispatcher.
#define NLOG(level) \
  n_log::CustomLogMessage(&cpplog::GlobalLogger(), __FILE__, __LINE__, __func__, level).stream()

#endif  // QORU_LAUNCHER_CPPLOG_H_
