#include "launcher/launch_params.h"

#include <gtest/gtest.h>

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
      // An unquoted link: an opening quotation mark and no closing one.
      {"lumasta://room=1", "lumasta", "\"room=1", "room=1"},
      // The three characters after the scheme are skipped unchecked.
      {"lumasta:xyroom", "lumasta", "\"room", "room"},
      // Payload start beyond the end: empty payload.
      {"lumasta:", "lumasta", "\"", ""},
      {"lumasta://", "lumasta", "\"", ""},
      // No link: the whole command line.
      {"-x plain args", "lumasta", "-x plain args", nullptr},
      // Case-sensitive search.
      {"LUMASTA://x", "lumasta", "LUMASTA://x", nullptr},
      // An empty protocol is found at index 0.
      {"abcdef", "", "\"def", "def"},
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

}  // namespace
