// The default logger of a program that keeps its record in a file of its own.
#ifndef QORU_COMMON_FILE_LOG_H_
#define QORU_COMMON_FILE_LOG_H_

#include <cstddef>
#include <string>

// A log file grows to this many bytes; then it is renamed to its ".1" part (see RolledLogName),
// replacing an older one, and a fresh file starts. A run's log never takes more than twice this.
constexpr size_t kMaxLogFileBytes = 8 * 1024 * 1024;

// Creates the log file of this run: `wanted` ("folder/name.log") when no file has that name
// yet, else "folder/name-2.log", "folder/name-3.log"... The file is made exclusively, so two
// runs that start in the same second never share one. Returns the path made; empty when none
// could be made (*err says why).
std::string ClaimLogFile(const std::string& wanted, std::string* err);

// Where a full log file goes: "name.log" -> "name.1.log" (the ending kept, so that whatever
// cleans up old logs finds it too).
std::string RolledLogName(const std::string& file);

// Sends the default logger's records to `file` (appended), and also to standard output when
// `also_stdout` is set. The file is bounded by `max_bytes` as described above.
void LogToFile(const std::string& file, bool also_stdout, size_t max_bytes = kMaxLogFileBytes);

#endif  // QORU_COMMON_FILE_LOG_H_
