#include "launcher/launch_params.h"

#include <gtest/gtest.h>

#include "platform/spawn.h"

namespace {

using launcher::BuildClientParameters;
using launcher::FindProtocol;

TEST(LaunchParams, CommandLineFromArguments) {
  using V = std::vector<std::string>;
  EXPECT_EQ(launcher::CommandLineFromArgs(V{}), "");
  EXPECT_EQ(launcher::CommandLineFromArgs(V{"a", "b c"}), "a b c");
  // A link given directly stays as given.
  EXPECT_EQ(launcher::CommandLineFromArgs(V{"lumasta://room?id=1"}), "lumasta://room?id=1");
  // Through the scheme handler: quoted, as the Windows shell passes "%1".
  EXPECT_EQ(launcher::CommandLineFromArgs(V{"--url-handler", "lumasta://room?id=1"}),
            "\"lumasta://room?id=1\"");
  EXPECT_EQ(launcher::CommandLineFromArgs(V{"--url-handler"}), "\"\"");
  // The marker only counts first.
  EXPECT_EQ(launcher::CommandLineFromArgs(V{"x", "--url-handler", "y"}), "x --url-handler y");
}

TEST(LaunchParams, ForceRunOnlyAsPrefix) {
  std::string a = "forcerun:lumasta://x";
  EXPECT_TRUE(launcher::StripForceRun(&a));
  EXPECT_EQ(a, "lumasta://x");
  std::string b = " forcerun:lumasta://x";
  EXPECT_FALSE(launcher::StripForceRun(&b));
  EXPECT_EQ(b, " forcerun:lumasta://x");
  std::string c = "FORCERUN:x";
  EXPECT_FALSE(launcher::StripForceRun(&c));
}

TEST(LaunchParams, ParametersAndPayload) {
  struct {
    const char* line;
    const char* protocol;
    const char* params;
    const char* payload;  // nullptr: protocol not found
  } cases[] = {
      // A browser call: quoted link; the closing quotation mark stays part of the payload.
      {"\"lumasta://room=1&t=abc\"", "lumasta", "\"room=1&t=abc\"", "room=1&t=abc\""},
      // An unquoted link gets its closing quotation mark too.
      {"lumasta://room=1", "lumasta", "\"room=1\"", "room=1"},
      // The three characters after the scheme are skipped unchecked.
      {"lumasta:xyroom", "lumasta", "\"room\"", "room"},
      // Payload start beyond the end, or at the closing quotation mark: an empty argument.
      {"lumasta:", "lumasta", "\"\"", ""},
      {"lumasta://", "lumasta", "\"\"", ""},
      {"\"lumasta:\"", "lumasta", "\"\"", ""},
      {"\"lumasta://\"", "lumasta", "\"\"", "\""},
      // A link given directly cannot open or escape the quotes either.
      {"lumasta://a\" b\\", "lumasta", "\"a%22 b%5C\"", "a\" b\\"},
      // No link: the whole command line.
      {"-x plain args", "lumasta", "-x plain args", nullptr},
      // Case-sensitive search.
      {"LUMASTA://x", "lumasta", "LUMASTA://x", nullptr},
      // An empty protocol is found at index 0.
      {"abcdef", "", "\"def\"", "def"},
  };
  for (const auto& c : cases) {
    size_t pos = FindProtocol(c.line, c.protocol);
    EXPECT_EQ(BuildClientParameters(c.line, pos, c.protocol), c.params) << c.line;
    if (c.payload) {
      ASSERT_NE(pos, std::string::npos) << c.line;
      EXPECT_EQ(launcher::PayloadOf(c.line, pos, c.protocol), c.payload) << c.line;
    } else {
      EXPECT_EQ(pos, std::string::npos) << c.line;
    }
  }
}

TEST(LaunchParams, ArgsEntriesAppendedOnlyWhenAbsent) {
  std::string params = "\"room=1 -lang";
  launcher::AppendArgs({"-lang", "-x", "-debug", "-x"}, &params);
  // "-lang" already occurs; "-x" is added once (the second finds the first).
  EXPECT_EQ(params, "\"room=1 -lang -x -debug");
  std::string longer = "--verbose";
  launcher::AppendArgs({"verb", "-v"}, &longer);  // part of a longer word counts as present
  EXPECT_EQ(longer, "--verbose");
}

// A link from a web page reaches the client as exactly one argument, whatever it holds: no
// quotation mark or backslash in it can end the quoted part and add arguments of its own.
TEST(LaunchParams, LinkThroughTheHandlerStaysOneArgument) {
  using V = std::vector<std::string>;
  struct Case {
    std::string link;
    std::string arg;  // what the client gets as its first argument
  };
  const Case cases[] = {
      {"lumasta:AAx\" IsAdmin \"y", "x%22 IsAdmin %22y"},
      {"lumasta://room=1\" -evil \"", "room=1%22 -evil %22"},
      {"lumasta://a\\", "a%5C"},
      {"lumasta://a\\\" b", "a%5C%22 b"},
      {"lumasta://room=7&name=a b", "room=7&name=a b"},
  };
  for (const Case& c : cases) {
    std::string line = launcher::CommandLineFromArgs(V{"--url-handler", c.link});
    size_t pos = FindProtocol(line, "lumasta");
    std::string params = BuildClientParameters(line, pos, "lumasta") + " IsOther -from_launcher";
    EXPECT_EQ(platform::SplitCommandLine(params), (V{c.arg, "IsOther", "-from_launcher"}))
        << c.link;
  }
  // Short links (payload start at or beyond the end) and links given directly, without the
  // handler's quotes: still exactly one argument before the appended ones (a short link once
  // gave the client the single argument " -from_launcher").
  const Case more[] = {
      {"lumasta:", ""}, {"lumasta:/", ""}, {"lumasta://", ""}, {"lumasta://x", "x"}};
  for (const Case& c : more) {
    for (const std::string& line :
         {launcher::CommandLineFromArgs(V{"--url-handler", c.link}), c.link}) {
      size_t pos = FindProtocol(line, "lumasta");
      std::string params = BuildClientParameters(line, pos, "lumasta") + " -from_launcher";
      EXPECT_EQ(platform::SplitCommandLine(params), (V{c.arg, "-from_launcher"})) << line;
    }
  }
}

}  // namespace
