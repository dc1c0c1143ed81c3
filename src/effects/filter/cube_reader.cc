/*
 * Parses .cube lookup-table text into a CubeLut, refusing it with a reason that carries the line
 * number of the first problem. ParseCube splits the text on newlines and skips blank and '#'
 * lines. A line that starts like a number is read as a value line; any other line is read as a
 * keyword. ParseNumbers reads the numbers for both kinds, and Fail formats the reason. Every
 * keyword must come before the first value, LUT_3D_SIZE must come before any value, and the domain
 * and the total count are checked only once the whole text has been read.
 */
#include "effects/filter/cube_reader.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace effects {
namespace {

// Parses exactly `count` numbers separated by blanks from `rest`; nothing else may follow.
bool ParseNumbers(const std::string& rest, int count, float* out) {
  const char* p = rest.c_str();
  for (int i = 0; i < count; ++i) {
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p) return false;
    // from_chars accepts a leading minus but not a plus, so a plus is stepped over here; the
    // test's "DOMAIN_MAX 1.0 1 +1" depends on this.
    if (*p == '+') ++p;
    // from_chars: the same in every locale, unlike strtof.
    float v = 0;
    // The number must fill its whole token, up to the next blank or the end. For "0x", from_chars
    // stops after "0", so end differs from stop and the line is refused.
    const char* stop = p + strcspn(p, " \t");
    auto [end, ec] = std::from_chars(p, stop, v);
    // This also refuses "1e999", for which from_chars reports result_out_of_range. It refuses
    // "nan" and "inf" too: from_chars parses them, but isfinite rejects them.
    if (ec != std::errc() || end != stop || !std::isfinite(v)) return false;
    out[i] = v;
    p = end;
  }
  while (*p == ' ' || *p == '\t') ++p;
  // Anything left after the count-th number makes the line fail, such as a fourth value.
  return *p == '\0';
}

// Always returns false, so callers can fail and return in one statement. Line numbers are 1-based.
bool Fail(int line, const std::string& why, std::string* err) {
  *err = "line " + std::to_string(line) + ": " + why;
  return false;
}

}  // namespace

bool ParseCube(const std::string& text, CubeLut* out, std::string* err) {
  // Checked first, on the raw byte count, so an oversized text is never split into lines.
  if (text.size() > kCubeMaxBytes) {
    *err = "the table is larger than " + std::to_string(kCubeMaxBytes) + " bytes";
    return false;
  }
  CubeLut lut;
  // expected is size^3, the number of RGB triples; it stays 0 until LUT_3D_SIZE is read.
  size_t expected = 0;
  int line_no = 0;
  size_t pos = 0;
  // pos steps past each '\n'. A last line without one ends at text.size(), and a trailing newline
  // ends the loop without an extra empty line.
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    ++line_no;
    // CRLF endings are accepted by dropping the carriage return before anything else looks at the
    // line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t first = line.find_first_not_of(" \t");
    // Blank and comment lines are skipped but still counted, so reported line numbers match the
    // text.
    if (first == std::string::npos || line[first] == '#') continue;
    line = line.substr(first);
    char c = line[0];
    // Only a digit, sign or dot starts a value line. "nan 0 0" therefore reaches the keyword
    // branch and is refused there.
    if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.') {
      if (!lut.size) return Fail(line_no, "values before LUT_3D_SIZE", err);
      // Checked before parsing, so an extra line fails at its own line number rather than only in
      // the final count check.
      if (lut.values.size() >= expected * 3) {
        return Fail(line_no, "more than " + std::to_string(expected) + " values", err);
      }
      float rgb[3];
      if (!ParseNumbers(line, 3, rgb)) return Fail(line_no, "not three finite numbers", err);
      for (int i = 0; i < 3; ++i) {
        // A value may stray past either end by 1% of the domain's width: with the default 0..1
        // domain, -0.005 passes and -0.5 fails.
        float slack = 0.01f * (lut.domain_max[i] - lut.domain_min[i]);
        if (rgb[i] < lut.domain_min[i] - slack || rgb[i] > lut.domain_max[i] + slack) {
          return Fail(line_no, "value outside the domain", err);
        }
        lut.values.push_back(rgb[i]);
      }
      continue;
    }
    size_t space = line.find_first_of(" \t");
    std::string key = line.substr(0, space);
    std::string rest = space == std::string::npos ? "" : line.substr(space);
    // Because keywords after values are refused, the domain used by the slack check cannot change
    // once values have begun.
    if (!lut.values.empty()) return Fail(line_no, key + " after the values", err);
    if (key == "TITLE") {
      size_t q1 = rest.find('"'), q2 = rest.rfind('"');
      // The title is taken from between the first and the last double quote. Without such a pair,
      // the rest of the line is kept, leading blank included.
      lut.title = q1 != std::string::npos && q2 > q1 ? rest.substr(q1 + 1, q2 - q1 - 1) : rest;
    } else if (key == "LUT_3D_SIZE") {
      float n;
      // The size is read as a float and must be whole, so "2.5" fails the floor test. A second
      // LUT_3D_SIZE fails because lut.size is already set.
      if (lut.size || !ParseNumbers(rest, 1, &n) || n != std::floor(n) || n < kCubeMinSize ||
          n > kCubeMaxSize) {
        return Fail(line_no, "LUT_3D_SIZE must be given once, a whole number from 2 to 64", err);
      }
      lut.size = static_cast<int>(n);
      expected = static_cast<size_t>(lut.size) * lut.size * lut.size;
      // Allocated once: size 64 gives 786,432 floats.
      lut.values.reserve(expected * 3);
    } else if (key == "DOMAIN_MIN" || key == "DOMAIN_MAX") {
      if (!ParseNumbers(rest, 3, key == "DOMAIN_MIN" ? lut.domain_min : lut.domain_max)) {
        return Fail(line_no, key + " needs three finite numbers", err);
      }
    } else if (key == "LUT_1D_SIZE") {
      return Fail(line_no, "1-D tables are not supported", err);
    } else {
      // The echoed keyword is cut to 40 characters so that a long token cannot bloat the message.
      return Fail(line_no, "unknown keyword " + key.substr(0, 40), err);
    }
  }
  // Also reached for an empty text or one made only of comments.
  if (!lut.size) {
    *err = "no LUT_3D_SIZE";
    return false;
  }
  for (int i = 0; i < 3; ++i) {
    // Equal ends are refused as well, since they would leave a domain of zero width.
    if (!(lut.domain_min[i] < lut.domain_max[i])) {
      *err = "DOMAIN_MIN is not below DOMAIN_MAX";
      return false;
    }
  }
  // Too many values were caught line by line above; this catches too few. For example, size 2 with
  // one value line reports "1 values where LUT_3D_SIZE 2 needs 8". *out is written only after
  // every check passes, so a failed parse leaves it untouched.
  if (lut.values.size() != expected * 3) {
    *err = std::to_string(lut.values.size() / 3) + " values where LUT_3D_SIZE " +
           std::to_string(lut.size) + " needs " + std::to_string(expected);
    return false;
  }
  *out = std::move(lut);
  return true;
}

}  // namespace effects
