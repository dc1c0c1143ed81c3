// Reading small XML settings files (ProductConfig.xml, VppConfig.xml) with bounds that keep a
// hostile or broken file from stalling the program. tinyxml2 checks every new attribute against
// the element's earlier ones, so one element with tens of thousands of attributes takes seconds
// to minutes to parse; a cheap linear scan refuses such text before tinyxml2 sees it.
#ifndef QORU_COMMON_BOUNDED_XML_H_
#define QORU_COMMON_BOUNDED_XML_H_

#include <tinyxml2.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace xml {

// The settings files are a few KB. 256 KiB leaves ample room for long filter and sticker lists
// while keeping the worst case (every element at the attribute limit) to milliseconds of parsing.
constexpr size_t kMaxXmlFileBytes = 256 * 1024;
// No element of the settings files has more than a handful of attributes; a few hundred keeps
// tinyxml2's per-element duplicate check (quadratic in the count) negligible.
constexpr size_t kMaxXmlAttributes = 256;

struct XmlLimits {
  size_t max_bytes = kMaxXmlFileBytes;
  size_t max_attributes = kMaxXmlAttributes;  // per element
};

// The position of the '>' that ends the start tag opening at s[lt], passing over quoted
// attribute values; npos when the tag does not end. *equals (when given) is increased by the
// number of '=' outside quoted values, that is, the tag's attributes.
size_t FindStartTagEnd(std::string_view s, size_t lt, size_t* equals = nullptr);

// Checks XML text against the limits without parsing it: its size, and the number of attributes
// of each start tag (counted as '=' outside quoted values; comments, CDATA, declarations and
// DOCTYPE are passed over). XML_SUCCESS when within; otherwise XML_ERROR_FILE_READ_ERROR for
// oversized text or XML_ERROR_PARSING_ATTRIBUTE for an element with too many attributes, and
// *why (when given) says which.
tinyxml2::XMLError CheckXmlBounds(std::string_view text, const XmlLimits& limits = {},
                                  std::string* why = nullptr);

// Reads a whole file of at most limits.max_bytes into *text. XML_ERROR_FILE_NOT_FOUND,
// XML_ERROR_FILE_COULD_NOT_BE_OPENED (also for a folder, a FIFO or anything else that is not a
// regular file, refused without waiting) or XML_ERROR_FILE_READ_ERROR (also for a file over the
// limit, which is not read past the limit).
tinyxml2::XMLError ReadXmlFile(const std::string& path, std::string* text,
                               const XmlLimits& limits = {}, std::string* why = nullptr);

// CheckXmlBounds, then doc->Parse. On a bounds error *doc is cleared and not parsed.
tinyxml2::XMLError ParseBoundedXml(std::string_view text, tinyxml2::XMLDocument* doc,
                                   const XmlLimits& limits = {}, std::string* why = nullptr);

// ReadXmlFile, then ParseBoundedXml: the bounded counterpart of XMLDocument::LoadFile.
tinyxml2::XMLError LoadBoundedXml(const std::string& path, tinyxml2::XMLDocument* doc,
                                  const XmlLimits& limits = {}, std::string* why = nullptr);

}  // namespace xml

#endif  // QORU_COMMON_BOUNDED_XML_H_
