#include "common/bounded_xml.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/config_parser.h"
#include "common/testing/test_support.h"

namespace {

// One element carrying n attributes: the shape that made tinyxml2 work for minutes.
std::string ManyAttributes(size_t n) {
  std::string s = "<r><ProgName>c.exe</ProgName><e";
  for (size_t i = 0; i < n; ++i) s += " a" + std::to_string(i) + "=''";
  return s + "/></r>";
}

TEST(BoundedXmlTest, CheckCountsAttributesOfStartTagsOnly) {
  xml::XmlLimits limits;
  limits.max_attributes = 3;
  struct Case {
    const char* text;
    tinyxml2::XMLError want;
  } cases[] = {
      {"<r a='1' b=\"2\" c='3'/>", tinyxml2::XML_SUCCESS},
      {"<r a='1' b='2' c='3' d='4'/>", tinyxml2::XML_ERROR_PARSING_ATTRIBUTE},
      // The limit holds per element, not per document.
      {"<r a='1' b='2' c='3'><s a='1' b='2' c='3'/></r>", tinyxml2::XML_SUCCESS},
      // '=' inside quoted values, text, comments, CDATA, declarations and DOCTYPE is no attribute.
      {"<r a='=====' b=\">==\"/>", tinyxml2::XML_SUCCESS},
      {"<?xml version='1.0' encoding='utf-8' standalone='yes' x='y'?><r/>", tinyxml2::XML_SUCCESS},
      {"<r><!-- a=1 b=2 c=3 d=4 --><![CDATA[a=1 b=2 c=3 d=4]]>a=b=c=d=e</r>",
       tinyxml2::XML_SUCCESS},
      {"<!DOCTYPE r [a=1 b=2 c=3 d=4]><r/>", tinyxml2::XML_SUCCESS},
      {"<r><!--> a=1 b=2 c=3 d=4 --></r>", tinyxml2::XML_SUCCESS},
      // A '>' inside a quoted value does not end the tag.
      {"<r a='>' b='>' c='>' d='>'/>", tinyxml2::XML_ERROR_PARSING_ATTRIBUTE},
      // Unterminated markup is left to the parser.
      {"<r a='1' b='2", tinyxml2::XML_SUCCESS},
      {"<!-- a=1 b=2 c=3 d=4", tinyxml2::XML_SUCCESS},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(xml::CheckXmlBounds(c.text, limits, &why), c.want) << c.text;
    EXPECT_EQ(why.empty(), c.want == tinyxml2::XML_SUCCESS) << c.text << ": " << why;
  }
}

TEST(BoundedXmlTest, RefusesManyAttributesBeforeParsing) {
  // 20,000 attributes fit the size limit (about 190 KB) yet take tinyxml2 about a second;
  // 40,000 took seven. The bounded parse refuses them without handing them to tinyxml2.
  std::string bomb = ManyAttributes(20000);
  ASSERT_LT(bomb.size(), xml::kMaxXmlFileBytes);
  tinyxml2::XMLDocument doc;
  std::string why;
  EXPECT_EQ(xml::ParseBoundedXml(bomb, &doc, {}, &why), tinyxml2::XML_ERROR_PARSING_ATTRIBUTE);
  EXPECT_EQ(doc.RootElement(), nullptr);
  EXPECT_NE(why.find("more than 256 attributes"), std::string::npos) << why;

  // At the limit the element parses.
  EXPECT_EQ(xml::ParseBoundedXml(ManyAttributes(xml::kMaxXmlAttributes), &doc),
            tinyxml2::XML_SUCCESS);
  EXPECT_NE(doc.RootElement(), nullptr);
}

class BoundedXmlFileTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& content) {
    std::string path = tmp_.str() + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  testsupport::TempTree tmp_{"bounded_xml_test"};
};

TEST_F(BoundedXmlFileTest, LoadsWithinLimitsAndRefusesBeyond) {
  tinyxml2::XMLDocument doc;
  std::string at_limit = "<r>" + std::string(xml::kMaxXmlFileBytes - 7, ' ') + "</r>";
  ASSERT_EQ(at_limit.size(), xml::kMaxXmlFileBytes);
  EXPECT_EQ(xml::LoadBoundedXml(Write("ok.xml", at_limit), &doc), tinyxml2::XML_SUCCESS);
  EXPECT_NE(doc.RootElement(), nullptr);

  // A FIFO nobody writes: opening it for reading would wait for a writer for ever.
  std::string fifo = tmp_.str() + "/fifo.xml";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    tinyxml2::XMLError want;
  } cases[] = {
      {fifo, tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED},
      {Write("big.xml", at_limit + " "), tinyxml2::XML_ERROR_FILE_READ_ERROR},
      {Write("attrs.xml", ManyAttributes(xml::kMaxXmlAttributes + 1)),
       tinyxml2::XML_ERROR_PARSING_ATTRIBUTE},
      {Write("bad.xml", "<r><x></r>"), tinyxml2::XML_ERROR_MISMATCHED_ELEMENT},
      {Write("empty.xml", ""), tinyxml2::XML_ERROR_EMPTY_DOCUMENT},
      {tmp_.str() + "/missing.xml", tinyxml2::XML_ERROR_FILE_NOT_FOUND},
      {tmp_.str(), tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(xml::LoadBoundedXml(c.path, &doc, {}, &why), c.want) << c.path;
    EXPECT_EQ(doc.RootElement(), nullptr) << c.path;
    EXPECT_FALSE(why.empty()) << c.path;
  }
}

TEST_F(BoundedXmlFileTest, ProductConfigWithAttributeBombIsRefused) {
  // The start-up that hung: ProductConfig.xml beside the launcher with one element of many
  // attributes. Now the load fails like any malformed file, with nothing kept.
  std::string bin = tmp_.str() + "/bin";
  std::filesystem::create_directories(bin);
  std::ofstream(bin + "/ProductConfig.xml", std::ios::binary) << ManyAttributes(20000);
  setenv("XDG_CONFIG_HOME", (tmp_.str() + "/config").c_str(), 1);
  int boxes = 0;
  ConfigParser p(ConfigParser::Role::kLauncher, bin + "/nelolaunch",
                 [&](const std::string&, const std::string&) { ++boxes; });
  EXPECT_FALSE(p.IsLoaded());
  EXPECT_EQ(boxes, 1);
  LaunchConfig lc;
  std::vector<std::string> args;
  EXPECT_FALSE(p.ReadLaunchConfig(&lc, &args));
}

}  // namespace
