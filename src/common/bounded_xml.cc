#include "common/bounded_xml.h"

#include "platform/file_info.h"

namespace xml {

namespace {

void Say(std::string* why, std::string text) {
  if (why) *why = std::move(text);
}

}  // namespace

size_t FindStartTagEnd(std::string_view s, size_t lt, size_t* equals) {
  char quote = 0;
  for (size_t j = lt + 1; j < s.size(); ++j) {
    char c = s[j];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return j;
    } else if (c == '=' && equals) {
      ++*equals;
    }
  }
  return std::string_view::npos;
}

tinyxml2::XMLError CheckXmlBounds(std::string_view s, const XmlLimits& limits, std::string* why) {
  if (s.size() > limits.max_bytes) {
    Say(why, "XML text of " + std::to_string(s.size()) + " bytes exceeds the limit of " +
                 std::to_string(limits.max_bytes));
    return tinyxml2::XML_ERROR_FILE_READ_ERROR;
  }
  // The same markup split as tinyxml2's: "<?", "<!--", "<![CDATA[", "<!" and "</" open nodes
  // without attributes; any other '<' opens a start tag.
  size_t i = 0;
  for (;;) {
    size_t lt = s.find('<', i);
    if (lt == std::string_view::npos) return tinyxml2::XML_SUCCESS;
    std::string_view rest = s.substr(lt);
    // Openers and closers of the nodes without attributes, "<!--" and "<![CDATA[" before "<!".
    static constexpr std::string_view kSkipped[][2] = {
        {"<?", "?>"}, {"<!--", "-->"}, {"<![CDATA[", "]]>"}, {"<!", ">"}, {"</", ">"}};
    bool skipped = false;
    for (const auto& [open, close] : kSkipped) {
      if (!rest.starts_with(open)) continue;
      size_t at = s.find(close, lt + open.size());
      // Unterminated: nothing behind it can be an element, the parser reports the error.
      if (at == std::string_view::npos) return tinyxml2::XML_SUCCESS;
      i = at + close.size();
      skipped = true;
      break;
    }
    if (skipped) continue;
    size_t attributes = 0;
    size_t j = FindStartTagEnd(s, lt, &attributes);
    if (attributes > limits.max_attributes) {
      Say(why, "an element at byte " + std::to_string(lt) + " has more than " +
                   std::to_string(limits.max_attributes) + " attributes");
      return tinyxml2::XML_ERROR_PARSING_ATTRIBUTE;
    }
    if (j == std::string_view::npos) return tinyxml2::XML_SUCCESS;
    i = j + 1;
  }
}

tinyxml2::XMLError ReadXmlFile(const std::string& path, std::string* text, const XmlLimits& limits,
                               std::string* why) {
  text->clear();
  if (!platform::Exists(path)) {
    Say(why, path + " does not exist");
    return tinyxml2::XML_ERROR_FILE_NOT_FOUND;
  }
  // One byte past the limit tells an oversized file apart without reading the rest of it. Only
  // a regular file is read: a FIFO in its place would block the open for ever.
  std::string data;
  bool opened = false;
  if (!platform::ReadRegularFile(path, limits.max_bytes + 1, &data, &opened, nullptr)) {
    Say(why, path + (opened ? " cannot be read" : " cannot be opened (or is not a regular file)"));
    return opened ? tinyxml2::XML_ERROR_FILE_READ_ERROR
                  : tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED;
  }
  if (data.size() > limits.max_bytes) {
    Say(why, path + " is larger than " + std::to_string(limits.max_bytes) + " bytes");
    return tinyxml2::XML_ERROR_FILE_READ_ERROR;
  }
  *text = std::move(data);
  return tinyxml2::XML_SUCCESS;
}

tinyxml2::XMLError ParseBoundedXml(std::string_view text, tinyxml2::XMLDocument* doc,
                                   const XmlLimits& limits, std::string* why) {
  tinyxml2::XMLError err = CheckXmlBounds(text, limits, why);
  if (err != tinyxml2::XML_SUCCESS) {
    doc->Clear();
    return err;
  }
  err = doc->Parse(text.data(), text.size());
  if (err != tinyxml2::XML_SUCCESS) Say(why, doc->ErrorStr());
  return err;
}

tinyxml2::XMLError LoadBoundedXml(const std::string& path, tinyxml2::XMLDocument* doc,
                                  const XmlLimits& limits, std::string* why) {
  std::string text;
  tinyxml2::XMLError err = ReadXmlFile(path, &text, limits, why);
  if (err != tinyxml2::XML_SUCCESS) {
    doc->Clear();
    return err;
  }
  return ParseBoundedXml(text, doc, limits, why);
}

}  // namespace xml
