// The updater's command-line tokenizer: -key=value items in one text.
//
// Grammar, over the whole text: "-" opens a key, "=" ends it; a value that starts with a double
// quote runs to the next double quote, any other value to the next space. An item without "="
// takes the rest of the text as its key (so "-flag -url=x" stores the key "flag -url" with the
// value x). Keys are lower-cased unless case-sensitive; the first value of a key wins; text
// between items without a "-" is skipped.
#ifndef QORU_COMMON_CMD_LINE_PARSER_H_
#define QORU_COMMON_CMD_LINE_PARSER_H_

#include <map>
#include <string>

class CCmdLineParser {
 public:
  explicit CCmdLineParser(const std::string& cmdline, bool case_sensitive = false);

  // True when the key was given (possibly with an empty value); *value receives it.
  bool GetVal(const std::string& key, std::string* value) const;
  // The key's value, or "" when absent: the updater treats absent and empty alike.
  std::string Value(const std::string& key) const;
  bool HasKey(const std::string& key) const;

  const std::map<std::string, std::string>& values() const { return values_; }

 private:
  void Parse();
  void Store(const std::string& key, const std::string& value);
  std::string Normalize(const std::string& key) const;

  std::string cmdline_;
  std::map<std::string, std::string> values_;
  bool case_sensitive_;
};

#endif  // QORU_COMMON_CMD_LINE_PARSER_H_
