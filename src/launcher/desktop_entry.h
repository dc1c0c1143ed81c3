// Desktop entry files (.desktop): read, change some keys, write back keeping every other line
// (comments, other groups, keys we do not know, localised names) as it was.
#ifndef QORU_LAUNCHER_DESKTOP_ENTRY_H_
#define QORU_LAUNCHER_DESKTOP_ENTRY_H_

#include <string>
#include <vector>

namespace launcher {

class DesktopEntry {
 public:
  static constexpr const char* kMainGroup = "Desktop Entry";
  // Files larger than this are not desktop entries.
  static constexpr size_t kMaxFileSize = 1 << 20;

  // Parses the text. False when it is not a well-formed desktop entry: a line that is neither
  // blank, a comment, a group header nor a key=value pair, a key before the first group, or no
  // [Desktop Entry] group at all. With `lenient` (files of the same syntax that other programs
  // own, such as mimeapps.list) odd lines are kept as they are and nothing is refused.
  bool Parse(const std::string& text, bool lenient = false);
  bool Load(const std::string& path, std::string* err);
  // Writes the entry whole (a temporary file in the same folder, then a rename), with
  // permission bits `mode`. When `path` is a symbolic link, `follow_link` writes the file it
  // names (a file kept elsewhere and linked in); otherwise the link itself is replaced.
  bool Save(const std::string& path, unsigned mode, std::string* err,
            bool follow_link = true) const;
  std::string ToString() const;

  // The raw value (string escapes not undone) of `key` in `group`; false when missing.
  bool Get(const std::string& group, const std::string& key, std::string* value) const;
  // Replaces the value in place, or adds the key at the end of the group (the group is added at
  // the end of the file when missing).
  void Set(const std::string& group, const std::string& key, const std::string& value);
  // Replaces the value of every localised form of `key` (key[locale]) in `group`.
  void SetLocalized(const std::string& group, const std::string& key, const std::string& value);

 private:
  struct Line {
    std::string text;   // the line as in the file
    std::string group;  // group the line belongs to
    std::string key;    // non-empty for key lines
  };
  std::vector<Line> lines_;
};

// Exec-line helpers. An argument is quoted when it holds a reserved character; inside quotes '"',
// '`', '$' and '\' are escaped with a backslash; '%' is doubled; then the general string escape
// doubles every backslash.
std::string ExecArgument(const std::string& arg);
// Escapes a plain string value ("\\" for a backslash, "\n", "\t", "\r").
std::string EscapeValue(const std::string& value);
// Undoes the string escapes of a value.
std::string UnescapeValue(const std::string& raw);
// The start of an Exec value that runs `program`: ExecArgument(program), or, for a path with '%',
// `/bin/sh -c "exec \"$0\" \"$@\"" <program>`. GLib checks that the Exec program exists before
// it turns "%%" back into "%", so the plain form of such a path names no file and the desktop
// drops the entry silently; the shell is found and runs the program by the expanded path, with
// the arguments that follow as its own (never as shell text).
std::string ExecProgram(const std::string& program);
// The first argument of an Exec value (raw, as in the file) and the rest of the raw value after
// it (with its leading space), for replacing the program while keeping the arguments. A value
// that starts with ExecProgram's shell form gives the program the shell starts.
bool SplitExec(const std::string& raw, std::string* program, std::string* rest);

}  // namespace launcher

#endif  // QORU_LAUNCHER_DESKTOP_ENTRY_H_
