/*
 * Parses the text once, at construction, into a map from keys to values; every lookup after that
 * reads only the map. Store and the lookups both pass keys through Normalize, so a
 * case-insensitive parser matches any casing.
 */
#include "common/cmd_line_parser.h"

#include "common/text_util.h"

CCmdLineParser::CCmdLineParser(const std::string& cmdline, bool case_sensitive)
    : cmdline_(cmdline), case_sensitive_(case_sensitive) {
  Parse();
}

std::string CCmdLineParser::Normalize(const std::string& key) const {
  return case_sensitive_ ? key : text::AsciiLower(key);
}

void CCmdLineParser::Store(const std::string& key, const std::string& value) {
  if (key.empty()) return;
  values_.emplace(Normalize(key), value);  // an existing key keeps its first value
}

void CCmdLineParser::Parse() {
  values_.clear();
  const std::string& s = cmdline_;
  size_t pos = 0;
  while (pos < s.size()) {
    size_t dash = s.find('-', pos);
    if (dash == std::string::npos) return;
    size_t key_begin = dash + 1;
    // A lone trailing "-" stores nothing.
    if (key_begin >= s.size()) return;
    size_t eq = s.find('=', key_begin);
    // With no "=" left, the rest of the text becomes the key and parsing ends.
    if (eq == std::string::npos) {
      Store(s.substr(key_begin), std::string());
      return;
    }
    std::string key = s.substr(key_begin, eq - key_begin);
    if (eq + 1 == s.size()) {
      Store(key, std::string());
      return;
    }
    size_t value_begin = eq + 1;
    size_t value_end;
    // A quoted value ends at the next quote. For "-p=\"a\"b\" -q=1" the value is "a", and the
    // search resumes at "b".
    if (s[value_begin] == '"') {
      ++value_begin;
      value_end = s.find('"', value_begin);
    } else {
      value_end = s.find(' ', value_begin);
    }
    if (value_end == std::string::npos) {
      Store(key, s.substr(value_begin));
      return;
    }
    Store(key, s.substr(value_begin, value_end - value_begin));
    // Resumes past the closing quote or space; any text before the next "-" is skipped.
    pos = value_end + 1;
  }
}

bool CCmdLineParser::GetVal(const std::string& key, std::string* value) const {
  auto it = values_.find(Normalize(key));
  if (it == values_.end()) return false;
  *value = it->second;
  return true;
}

std::string CCmdLineParser::Value(const std::string& key) const {
  std::string v;
  // If the key is absent, v stays empty.
  GetVal(key, &v);
  return v;
}

bool CCmdLineParser::HasKey(const std::string& key) const {
  return values_.count(Normalize(key)) != 0;
}
