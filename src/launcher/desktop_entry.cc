/*
 * Splits desktop-entry text into lines, each tagged with its group and key, so single keys can be
 * read, replaced or added while every other line is written back unchanged. Load reads a file into
 * Parse. Get, Set and SetLocalized work on that line list. ToString rebuilds the text, and Save
 * writes it through a temporary file and a rename. The free functions build and take apart Exec
 * values: ExecArgument quotes one argument, ExecProgram wraps '%' paths in /bin/sh, and SplitExec
 * reverses both.
 */
#include "launcher/desktop_entry.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace launcher {
namespace {

// Only the right end also drops '\r', so a CRLF line compares like its LF form.
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

}  // namespace

bool DesktopEntry::Parse(const std::string& text, bool lenient) {
  lines_.clear();
  std::string group;
  bool has_main = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    Line line{text.substr(start, end - start), "", ""};
    // A last line without '\n' is still read. Text that ends in '\n' yields no extra empty line,
    // so ToString gives the same text back.
    start = end + 1;
    std::string t = Trim(line.text);
    if (t.empty() || t[0] == '#') {
      line.group = group;
    } else if (t[0] == '[') {
      // "[]" is refused: a header needs at least one character between the brackets.
      if (t.back() != ']' || t.size() < 3) {
        if (!lenient) return false;
        line.group = group;
        lines_.push_back(std::move(line));
        continue;
      }
      group = t.substr(1, t.size() - 2);
      if (group == kMainGroup) has_main = true;
      line.group = group;
    } else {
      size_t eq = t.find('=');
      line.group = group;
      // In lenient mode such a line keeps an empty key, so Get, Set and SetLocalized never match
      // it.
      if (group.empty() || eq == std::string::npos || Trim(t.substr(0, eq)).empty()) {
        if (!lenient) return false;
      } else {
        line.key = Trim(t.substr(0, eq));
      }
    }
    lines_.push_back(std::move(line));
  }
  // Lenient text needs no [Desktop Entry] group, as in mimeapps.list.
  return has_main || lenient;
}

bool DesktopEntry::Load(const std::string& path, std::string* err) {
  std::error_code ec;
  // is_regular_file follows links, so a link to an entry loads. The size cap stops a huge file
  // being read whole.
  if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) > kMaxFileSize) {
    if (err) *err = path + " is not a desktop entry file";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (err) *err = "cannot read " + path;
    return false;
  }
  std::stringstream s;
  s << in.rdbuf();
  if (!Parse(s.str())) {
    if (err) *err = path + " is not a well-formed desktop entry";
    return false;
  }
  return true;
}

std::string DesktopEntry::ToString() const {
  std::string out;
  for (const Line& l : lines_) out += l.text + "\n";
  return out;
}

bool DesktopEntry::Save(const std::string& path, unsigned mode, std::string* err,
                        bool follow_link) const {
  fs::path target(path);
  std::error_code link_ec;
  // If canonical fails, target stays the link path and the rename replaces the link itself.
  if (follow_link && fs::is_symlink(target, link_ec)) {
    // A file kept elsewhere and linked in (a dotfiles repository): write the file itself, so the
    // link stays.
    fs::path real = fs::canonical(target, link_ec);
    if (!link_ec) target = real;
  }
  // The temporary sits beside the target, so the rename stays on one filesystem.
  fs::path temp = target.parent_path() / ("." + target.filename().string() + ".new");
  std::error_code ec;
  // Whatever holds the temporary name (a left-over, a link) goes first: opening it would write
  // through a link.
  fs::remove(temp, ec);
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << ToString();
    out.flush();
    if (!out) {
      fs::remove(temp, ec);
      if (err) *err = "cannot write " + temp.string();
      return false;
    }
  }
  // A permissions failure is not reported, because rename clears ec when it succeeds.
  fs::permissions(temp, static_cast<fs::perms>(mode & 0777), ec);
  fs::rename(temp, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    if (err) *err = "cannot save " + path + ": " + ec.message();
    return false;
  }
  return true;
}

bool DesktopEntry::Get(const std::string& group, const std::string& key, std::string* value) const {
  for (const Line& l : lines_) {
    if (l.group == group && l.key == key) {
      std::string t = Trim(l.text);
      *value = Trim(t.substr(t.find('=') + 1));
      return true;
    }
  }
  return false;
}

void DesktopEntry::Set(const std::string& group, const std::string& key, const std::string& value) {
  std::string text = key + "=" + value;
  size_t last_of_group = std::string::npos;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].group != group) continue;
    if (lines_[i].key == key) {
      lines_[i].text = text;
      return;
    }
    // Only key lines and lines starting with '[' move the insertion point. In "[A]\nx=1\n\n[B]",
    // Set("A","y",..) puts y=... after x=1 and before the blank line.
    if (!lines_[i].key.empty() || Trim(lines_[i].text).rfind('[', 0) == 0) last_of_group = i;
  }
  if (last_of_group == std::string::npos) {
    // A missing group is appended at the end of the file with its header.
    lines_.push_back({"[" + group + "]", group, ""});
    lines_.push_back({text, group, key});
    return;
  }
  lines_.insert(lines_.begin() + static_cast<long>(last_of_group) + 1, Line{text, group, key});
}

void DesktopEntry::SetLocalized(const std::string& group, const std::string& key,
                                const std::string& value) {
  const std::string prefix = key + "[";
  for (Line& l : lines_) {
    // Matches "Name[zh_CN]" for key "Name", but not "Name" itself. No localised key is ever added.
    if (l.group == group && l.key.size() > prefix.size() && l.key.back() == ']' &&
        l.key.compare(0, prefix.size(), prefix) == 0) {
      l.text = l.key + "=" + value;
    }
  }
}

std::string EscapeValue(const std::string& value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string UnescapeValue(const std::string& raw) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    // A backslash at the very end is kept as a plain character.
    if (raw[i] != '\\' || i + 1 == raw.size()) {
      out += raw[i];
      continue;
    }
    char n = raw[++i];
    switch (n) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '\\':
        out += '\\';
        break;
      // An unknown escape keeps both the backslash and the character.
      default:
        out += '\\';
        out += n;
    }
  }
  return out;
}

std::string ExecArgument(const std::string& arg) {
  static const std::string kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string quoted;
  // An empty argument is quoted as "" so it still counts as an argument.
  if (!arg.empty() && arg.find_first_of(kReserved) == std::string::npos) {
    quoted = arg;
  } else {
    quoted = "\"";
    for (char c : arg) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
      quoted += c;
    }
    quoted += "\"";
  }
  std::string out;
  // '%' is doubled after quoting, so "/a/100%" becomes "/a/100%%".
  for (char c : quoted) {
    if (c == '%') out += '%';
    out += c;
  }
  return EscapeValue(out);
}

namespace {

// What ExecProgram puts before a program path with '%'.
const std::string& ShellPrefix() {
  // Built once, then compared byte for byte by SplitExec.
  static const std::string prefix =
      ExecArgument("/bin/sh") + " -c " + ExecArgument("exec \"$0\" \"$@\"") + " ";
  return prefix;
}

}  // namespace

std::string ExecProgram(const std::string& program) {
  if (program.find('%') == std::string::npos) return ExecArgument(program);
  return ShellPrefix() + ExecArgument(program);
}

bool SplitExec(const std::string& raw, std::string* program, std::string* rest) {
  // Stripping the shell form and recursing gives the program the shell starts, so refreshing an
  // entry never nests the wrapper.
  if (raw.size() > ShellPrefix().size() && raw.starts_with(ShellPrefix())) {
    return SplitExec(raw.substr(ShellPrefix().size()), program, rest);
  }
  // Undo the string escapes, remembering where each character came from in the raw value.
  std::string u;
  // from[j] is the raw index where the j-th unescaped character began, so rest can be cut from the
  // raw value.
  std::vector<size_t> from;
  for (size_t i = 0; i < raw.size(); ++i) {
    from.push_back(i);
    if (raw[i] == '\\' && i + 1 < raw.size()) {
      u += UnescapeValue(raw.substr(i, 2));
      // An unknown escape adds two characters to u, so the second one needs its own entry.
      if (u.size() > from.size()) from.push_back(i);  // an unknown escape keeps both characters
      ++i;
    } else {
      u += raw[i];
    }
  }
  // Sentinel: when the program runs to the end of the value, rest is empty.
  from.push_back(raw.size());
  size_t i = 0;
  while (i < u.size() && (u[i] == ' ' || u[i] == '\t')) ++i;
  std::string prog;
  bool quoted = false;
  for (; i < u.size(); ++i) {
    char c = u[i];
    if (quoted) {
      if (c == '"') {
        quoted = false;
      } else if (c == '\\' && i + 1 < u.size()) {
        // Inside quotes a backslash takes the next character literally, as ExecArgument escaped
        // it.
        prog += u[++i];
      } else {
        prog += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ' ' || c == '\t') {
      break;
    } else {
      prog += c;
    }
  }
  std::string unpercent;
  for (size_t k = 0; k < prog.size(); ++k) {
    unpercent += prog[k];
    // Turns "%%" back into a single '%'.
    if (prog[k] == '%' && k + 1 < prog.size() && prog[k + 1] == '%') ++k;
  }
  *program = unpercent;
  *rest = raw.substr(from[i]);
  // An empty or blank Exec value gives no program.
  return !program->empty();
}

}  // namespace launcher
