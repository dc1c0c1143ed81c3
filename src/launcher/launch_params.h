// The launcher's command line and the client's parameters built from it.
#ifndef QORU_LAUNCHER_LAUNCH_PARAMS_H_
#define QORU_LAUNCHER_LAUNCH_PARAMS_H_

#include <string>
#include <vector>

namespace launcher {

// The payload with its terminating zero byte may not exceed this many bytes on the client's pipe.
constexpr size_t kMaxPipePayload = 10240;
constexpr const char kForceRunPrefix[] = "forcerun:";

// The command line the launcher works on: its arguments joined by single spaces. A start through
// the scheme handler (the marker argument, then the link) gives the link in quotation marks, as
// the Windows shell passes "%1", with its quotation marks and backslashes percent-encoded so
// that the link stays one argument for the client; a link given directly stays as given.
std::string CommandLineFromArgs(const std::vector<std::string>& args);

// Drops a leading "forcerun:" (at index 0 only); true when it was there.
bool StripForceRun(std::string* command_line);

// Index of the first occurrence of `protocol` (case-sensitive; an empty protocol is found at 0),
// or npos.
size_t FindProtocol(const std::string& command_line, const std::string& protocol);

// The link's payload: the command line from the protocol position plus the protocol's length
// plus 3 (the "://", not checked) to its end; empty when that lies beyond the end.
std::string PayloadOf(const std::string& command_line, size_t protocol_pos,
                      const std::string& protocol);

// The client's parameters: the whole command line when no protocol was found, else the payload
// as one closed, quoted argument (without the closing quotation mark of a quoted command line;
// quotation marks and backslashes in it percent-encoded): "" for an empty payload.
std::string BuildClientParameters(const std::string& command_line, size_t protocol_pos,
                                  const std::string& protocol);

// Appends " " + entry for each entry that does not occur anywhere in *params (plain substring).
void AppendArgs(const std::vector<std::string>& args, std::string* params);

}  // namespace launcher

#endif  // QORU_LAUNCHER_LAUNCH_PARAMS_H_
