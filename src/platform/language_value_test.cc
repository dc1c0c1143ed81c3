/*
 * Tests how the first line of the language value file is read, with XDG_CONFIG_HOME pointed at a
 * temporary folder so every value path lands under it.
 */
#include "platform/language_value.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "common/testing/test_support.h"

namespace {

class LanguageValueTest : public ::testing::Test {
 protected:
  // Set before each test, overwriting any value from the environment.
  void SetUp() override { setenv("XDG_CONFIG_HOME", tmp_.str().c_str(), 1); }
  void Write(const std::string& name, const std::string& content) {
    std::filesystem::create_directories(tmp_.str() + "/" + name);
    std::ofstream(tmp_.str() + "/" + name + "/Language", std::ios::binary) << content;
  }
  testsupport::TempTree tmp_;
};

TEST_F(LanguageValueTest, FirstLineIsTheValue) {
  // The cases hinge on the 259-byte limit: 259 bytes with or without further lines pass, 260 fail
  // even with a line end, a zero byte or line end cuts the value, and "\r\n" loses its carriage
  // return.
  struct Case {
    std::string content;
    bool ok;
    std::string value;
  } cases[] = {
      {"en-US\n", true, "en-US"},
      {"en-US", true, "en-US"},
      {"zh-CN\r\nen-US\n", true, "zh-CN"},
      {"", true, ""},
      {"\nen-US", true, ""},
      {std::string("en\0-US", 6), true, "en"},
      {std::string(259, 'x'), true, std::string(259, 'x')},
      {std::string(259, 'x') + "\nmore", true, std::string(259, 'x')},
      {std::string(260, 'x'), false, ""},
      {std::string(260, 'x') + "\n", false, ""},
  };
  for (const auto& c : cases) {
    Write("client", c.content);
    // A sentinel shows that a failed read leaves *value alone.
    std::string value = "untouched";
    EXPECT_EQ(platform::ReadLanguageValue("client", &value), c.ok) << c.content.size();
    EXPECT_EQ(value, c.ok ? c.value : "untouched") << c.content.size();
  }
}

TEST_F(LanguageValueTest, MissingAndEmptyName) {
  std::string value;
  // No folder or file exists for this name.
  EXPECT_FALSE(platform::ReadLanguageValue("nobody", &value));
  // The empty client name reads $XDG_CONFIG_HOME/Language directly.
  std::ofstream(tmp_.str() + "/Language") << "en-US\n";
  EXPECT_TRUE(platform::ReadLanguageValue("", &value));
  EXPECT_EQ(value, "en-US");
  // The path is built from XDG_CONFIG_HOME as set in SetUp.
  EXPECT_EQ(platform::LanguageValuePath("c"), tmp_.str() + "/c/Language");
}

}  // namespace
