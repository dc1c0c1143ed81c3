#include "launcher/launch_params.h"

#include <string_view>

#include "launcher/desktop_integration.h"

namespace launcher {

namespace {

// The link comes from outside (a web page): a quotation mark in it would close the quotes and
// turn the rest into arguments of their own for the client, and a backslash before the closing
// one would escape it. Neither may stand in a URL, so they go in the URL's own spelling, which
// names the same link.
std::string EscapeForQuotes(std::string_view link) {
  std::string out;
  for (char c : link) {
    if (c == '"') {
      out += "%22";
    } else if (c == '\\') {
      out += "%5C";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string CommandLineFromArgs(const std::vector<std::string>& args) {
  if (!args.empty() && args[0] == kUrlHandlerMarker) {
    // The handler passes the link as one argument; the shell of the original system quotes it.
    std::string link;
    for (size_t i = 1; i < args.size(); ++i) {
      if (i > 1) link += ' ';
      link += EscapeForQuotes(args[i]);
    }
    return "\"" + link + "\"";
  }
  std::string line;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) line += " ";
    line += args[i];
  }
  return line;
}

bool StripForceRun(std::string* command_line) {
  if (command_line->rfind(kForceRunPrefix, 0) != 0) return false;
  command_line->erase(0, sizeof kForceRunPrefix - 1);
  return true;
}

size_t FindProtocol(const std::string& command_line, const std::string& protocol) {
  return command_line.find(protocol);
}

std::string PayloadOf(const std::string& command_line, size_t protocol_pos,
                      const std::string& protocol) {
  size_t start = protocol_pos + protocol.size() + 3;
  return start < command_line.size() ? command_line.substr(start) : std::string();
}

std::string BuildClientParameters(const std::string& command_line, size_t protocol_pos,
                                  const std::string& protocol) {
  if (protocol_pos == std::string::npos) return command_line;
  // The link is always one closed, quoted argument, so that what is appended behind it (IsAdmin,
  // the configured arguments) stays separate: an empty payload gives "", an unquoted link gets
  // its closing quotation mark, and a quoted one keeps its own.
  std::string payload = PayloadOf(command_line, protocol_pos, protocol);
  if (!payload.empty() && payload.back() == '"') payload.pop_back();
  return "\"" + EscapeForQuotes(payload) + "\"";
}

void AppendArgs(const std::vector<std::string>& args, std::string* params) {
  for (const std::string& a : args) {
    if (params->find(a) == std::string::npos) *params += " " + a;
  }
}

}  // namespace launcher
