#include "common/cmd_line_parser.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using Map = std::map<std::string, std::string>;

TEST(CCmdLineParserTest, Grammar) {
  struct Case {
    std::string cmdline;
    Map want;
  } cases[] = {
      {"", {}},
      {"no items here", {}},
      {"-", {}},
      {"a b -", {}},
      {"-x", {{"x", ""}}},
      {"-x=", {{"x", ""}}},
      {"-=v -y=1", {{"y", "1"}}},
      {"-=", {}},
      {"-url=http://h/a.zip -md5=ff -version_info=2.0.3,2.1.0 -forcedupdate=1",
       {{"url", "http://h/a.zip"},
        {"md5", "ff"},
        {"version_info", "2.0.3,2.1.0"},
        {"forcedupdate", "1"}}},
      // Keys are lower-cased; the first value of a key wins.
      {"-URL=first -url=second", {{"url", "first"}}},
      // An item without "=" swallows the next key; its own rest becomes the key.
      {"-flag -url=x", {{"flag -url", "x"}}},
      {"-url=x -flag", {{"url", "x"}, {"flag", ""}}},
      {"-url=x -flag trailing text", {{"url", "x"}, {"flag trailing text", ""}}},
      // Values may hold "=" and "-".
      {"-pagecallparam=a=b-c", {{"pagecallparam", "a=b-c"}}},
      // Quoted values keep spaces and end at the next quote; unquoted ones end at a space.
      {"-pagecallparam=\"a b\" -x=1", {{"pagecallparam", "a b"}, {"x", "1"}}},
      {"-pagecallparam=a b", {{"pagecallparam", "a"}}},
      {"-p=a b-c=d", {{"p", "a"}, {"c", "d"}}},
      {"-p=\"a\"b\" -q=1", {{"p", "a"}, {"q", "1"}}},
      {"-p=\"unterminated -q=1", {{"p", "unterminated -q=1"}}},
      {"-p=\"", {{"p", ""}}},
      {"-p=\"\" -q=2", {{"p", ""}, {"q", "2"}}},
      {"-p=x  -q=2", {{"p", "x"}, {"q", "2"}}},
      // Stray quotes and spaces belong to keys as written.
      {"-\"k\"=v", {{"\"k\"", "v"}}},
      {"- k=v", {{" k", "v"}}},
      {"text-k=v", {{"k", "v"}}},
      {"--k=v", {{"-k", "v"}}},
  };
  for (const auto& c : cases) {
    CCmdLineParser p(c.cmdline);
    EXPECT_EQ(p.values(), c.want) << "[" << c.cmdline << "]";
  }
}

TEST(CCmdLineParserTest, Lookup) {
  CCmdLineParser p("-Url=x -Empty=");
  std::string v = "untouched";
  EXPECT_TRUE(p.GetVal("URL", &v));
  EXPECT_EQ(v, "x");
  EXPECT_TRUE(p.HasKey("empty"));
  EXPECT_EQ(p.Value("empty"), "");
  EXPECT_FALSE(p.GetVal("md5", &v));
  EXPECT_EQ(v, "x");
  EXPECT_EQ(p.Value("md5"), "");

  CCmdLineParser sensitive("-Url=x", true);
  EXPECT_TRUE(sensitive.HasKey("Url"));
  EXPECT_FALSE(sensitive.HasKey("url"));
}

TEST(CCmdLineParserTest, EnormousValue) {
  std::string big(1 << 20, 'v');
  CCmdLineParser p("-a=" + big + " -b=\"" + big);
  EXPECT_EQ(p.Value("a").size(), big.size());
  EXPECT_EQ(p.Value("b").size(), big.size());
}

}  // namespace
