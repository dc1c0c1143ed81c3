/*
 * Builds and delivers log records. A LogMessage owns a LogData, writes its level prefix before the
 * first text and, when destroyed, ends the line and hands the record to its logger. KxLogger walks
 * its registered sinks in order and skips those whose kind is switched off; FilteringLogger drops
 * records below its threshold, and OstreamLogger writes the text to a stream. For the debugger
 * output that stream is a DebugOutputBuffer, which passes on 256-byte pieces. CustomLogMessage
 * replaces the prefix with a bracketed UTC time stamp.
 */
#include "launcher/cpplog.h"

#include <iostream>

#include "platform/debug_output.h"

namespace cpplog {
namespace {

// Set by Finish and never cleared.
bool g_fatal_seen = false;

}  // namespace

const char* LevelName(int level) {
  static const char* const kNames[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"};
  // A level outside 0 to 5, for example 17, gives "OTHER".
  return level >= 0 && level <= kFatal ? kNames[level] : "OTHER";
}

const char* LevelLetter(int level) {
  static const char* const kLetters[] = {"T", "D", "I", "W", "E", "F"};
  return level >= 0 && level <= kFatal ? kLetters[level] : "O";
}

LogData::LogData(const char* file_name, int line_no, int lvl, time_t when)
    : level(lvl), file(file_name ? file_name : ""), line(line_no), time(when), utc() {
  size_t cut = file.find_last_of("/\\");
  // For "C:\src\dir/main.cc" the cut is at the last separator of either kind, giving "main.cc".
  base_name = cut == std::string::npos ? file : file.substr(cut + 1);
  // Converting with gmtime_r keeps the process's time zone out of the record.
  gmtime_r(&time, &utc);
}

void LogData::EndLine() {
  if (buf_.size() > 0 && buf_.data()[buf_.size() - 1] == '\n') return;
  // A full FixedBuffer refuses more bytes and sets the stream's error state, so one byte is given
  // back and the state cleared before the line feed can go in. A 20000-byte text without a line
  // feed keeps its first 19999 bytes and ends with '\n'.
  if (buf_.full()) buf_.Rewind(1);
  stream_.clear();
  stream_.put('\n');
}

bool FilteringLogger::sendLogMessage(LogData* data) {
  // A dropped record counts as delivered, so the dispatcher goes on to its next sink.
  if (data->level < threshold_) return true;
  return inner_->sendLogMessage(data);
}

bool OstreamLogger::sendLogMessage(LogData* data) {
  std::string_view t = data->text();
  out_->write(t.data(), static_cast<std::streamsize>(t.size()));
  out_->flush();
  return true;
}

StdErrLogger::StdErrLogger() : OstreamLogger(std::cerr) {}

DebugOutputBuffer::DebugOutputBuffer(Writer writer) : writer_(std::move(writer)) {
  // An empty writer means the system's debugger output.
  if (!writer_) writer_ = [](std::string_view s) { platform::WriteDebugOutput(s); };
  setp(bytes_, bytes_ + sizeof bytes_);
}

void DebugOutputBuffer::Hand() {
  size_t n = static_cast<size_t>(pptr() - pbase());
  if (n > 0) writer_(std::string_view(pbase(), n));
  // The buffer is reset after each hand-over, so it is empty before the next byte.
  setp(bytes_, bytes_ + sizeof bytes_);
}

DebugOutputBuffer::int_type DebugOutputBuffer::overflow(int_type c) {
  Hand();
  // After Hand the buffer is empty, so the overflowing byte always fits at pptr().
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

int DebugOutputBuffer::sync() {
  Hand();
  return 0;
}

OutputDebugStringLogger::OutputDebugStringLogger(DebugOutputBuffer::Writer writer)
    : buffer_(std::move(writer)), stream_(&buffer_) {
  set_stream(&stream_);
}

void KxLogger::Register(Kind kind, std::unique_ptr<BaseLogger> sink) {
  sinks_.push_back({kind, std::move(sink)});
}

bool KxLogger::sendLogMessage(LogData* data) {
  bool result = true;
  try {
    for (Sink& s : sinks_) {
      if (!enabled_[s.kind]) continue;
      // The first sink that answers false ends the walk, and later sinks do not get the record.
      if (!s.logger->sendLogMessage(data)) return false;
    }
  } catch (...) {
    // A sink that throws ends the walk; the record is not lost for the program.
  }
  return result;
}

KxLogger& GlobalLogger() {
  // The dispatcher is allocated once and never deleted, so it outlives static destructors that may
  // still log. The order of registration is the order of delivery.
  static KxLogger* logger = [] {
    KxLogger* l = new KxLogger();
    l->Register(KxLogger::kKxDbgLogger, std::make_unique<KxDbgLogger>());
    l->Register(KxLogger::kKxStdLogger, std::make_unique<KxStdLogger>());
    return l;
  }();
  return *logger;
}

bool FatalSeen() { return g_fatal_seen; }

LogMessage::LogMessage(BaseLogger* logger, const char* file, int line, int level, time_t when)
    : logger_(logger), data_(std::make_unique<LogData>(file, line, level, when)) {}

LogMessage::~LogMessage() { Finish(); }

std::ostream& LogMessage::stream() {
  if (!prefixed_) {
    prefixed_ = true;
    WritePrefix();
  }
  return data_->stream();
}

void LogMessage::WritePrefix() {
  std::ostream& s = data_->stream();
  std::string name = LevelName(data_->level);
  // Names are padded to five characters, so "INFO" becomes "INFO " and is followed by " - ".
  name.resize(5, ' ');
  s << name << " - " << data_->base_name << "(" << data_->line << "): ";
}

void LogMessage::Finish() {
  // Runs once: a derived destructor calls it first, so the later call from the base destructor
  // returns here.
  if (sent_) return;
  sent_ = true;
  if (!prefixed_) {
    prefixed_ = true;
    WritePrefix();
  }
  data_->EndLine();
  if (logger_) logger_->sendLogMessage(data_.get());
  // The flag is set after delivery, and the program carries on.
  if (data_->level == kFatal) g_fatal_seen = true;
}

}  // namespace cpplog

namespace n_log {

CustomLogMessage::CustomLogMessage(cpplog::BaseLogger* logger, const char* file, int line,
                                   const char* function, int level, time_t when)
    : LogMessage(logger, file, line, level, when), function_(function ? function : "") {}

// Finish must run here: in the base destructor the object is already a LogMessage, so the base
// prefix would be written instead of this one.
CustomLogMessage::~CustomLogMessage() { Finish(); }

void CustomLogMessage::WritePrefix() {
  const struct tm& t = data().utc;
  // Fields have no zero padding, and year and month are adjusted from struct tm's bases, giving
  // "2024-3-7 9:5:0".
  data().stream() << "[PEXA][" << cpplog::LevelLetter(data().level) << "][" << t.tm_year + 1900
                  << "-" << t.tm_mon + 1 << "-" << t.tm_mday << " " << t.tm_hour << ":" << t.tm_min
                  << ":" << t.tm_sec << "] ";
}

}  // namespace n_log
