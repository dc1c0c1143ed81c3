#include "launcher/launch_params.h"

#include "launcher/desktop_integration.h"

namespace launcher {

std::string CommandLineFromArgs(const std::vector<std::string>& args) {
  std::string line;
  size_t first = 0;
  if (!args.empty() && args[0] == kUrlHandlerMarker) {
    // The handler passes the link as one argument; the shell of the original system quotes it.
    // The link comes from outside (a web page): a quotation mark in it would close the quotes
    // and turn the rest into arguments of their own for the client, and a backslash before the
    // closing one would escape it. Neither may stand in a URL, so they go in the URL's own
    // spelling, which names the same link.
    std::string link;
    for (size_t i = 1; i < args.size(); ++i) {
      if (i > 1) link += ' ';
      for (char c : args[i]) {
        if (c == '"') {
          link += "%22";
        } else if (c == '\\') {
          link += "%5C";
        } else {
          link += c;
        }
      }
    }
    return "\"" + link + "\"";
  }
  for (size_t i = first; i < args.size(); ++i) {
    if (i > first) line += " ";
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
  return "\"" + PayloadOf(command_line, protocol_pos, protocol);
}

void AppendArgs(const std::vector<std::string>& args, std::string* params) {
  for (const std::string& a : args) {
    if (params->find(a) == std::string::npos) *params += " " + a;
  }
}

}  // namespace launcher
