// The default logger of a program that keeps its record in a file of its own.
#ifndef QORU_COMMON_FILE_LOG_H_
#define QORU_COMMON_FILE_LOG_H_

#include <string>

// Sends the default logger's records to `file` (appended), and also to standard output when
// `also_stdout` is set.
void LogToFile(const std::string& file, bool also_stdout);

#endif  // QORU_COMMON_FILE_LOG_H_
