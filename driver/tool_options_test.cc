/*
 * Tests ParseToolOptions and CheckOptionsTogether through one helper, Parse, which builds a
 * command line from the given arguments, parses it, runs the check only when the parse succeeded,
 * and captures everything both print on stderr. The tests then cover where options may stand among
 * positional arguments, the defaults, the help and version spellings, how surplus arguments are
 * counted, how refusals are worded, whether a value joined by "=" reads like a separate one, which
 * options do not go together, and the byte bound of --expect-version.
 */
#include "driver/tool_options.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/testutil.h"

namespace {

// The option pointers point into the parsed arguments, which end with
// Parse: what they point at is copied out before.
struct Parsed {
  int result;
  int together;  // CheckOptionsTogether's, when the parse succeeded
  ToolOptions options;
  // Copies of the option strings, taken while the argument storage still lives; "(none)" stands
  // for a null events or trace path.
  std::string imagePath;
  std::string eventsPath;
  std::string tracePath;
  std::vector<std::string> positional;
  // All that both calls wrote to stderr: the refusal first, then the usage text.
  std::string complaint;
};

Parsed Parse(std::vector<std::string> args) {
  CommandLine line("tcpflash", std::move(args));
  Parsed p{};
  // Capture starts before the parse, so a refusal and the usage text after it are both caught.
  testing::internal::CaptureStderr();
  p.result = ParseToolOptions(line.argc(), line.argv(), &p.options);
  // -1 marks a check that never ran; CheckOptionsTogether itself returns only 0 or 1.
  p.together = p.result == 0 ? CheckOptionsTogether(p.options) : -1;
  p.complaint = testing::internal::GetCapturedStderr();
  p.imagePath = p.options.imagePath;
  p.eventsPath = p.options.eventsPath != nullptr ? p.options.eventsPath : "(none)";
  p.tracePath = p.options.tracePath != nullptr ? p.options.tracePath : "(none)";
  // positionalCount can pass POSITIONAL_KEPT, so only kept entries are read, and entry 0 (the
  // program name) is left out. With five arguments the count is 6 and kept is 4, so entries 1 to 3
  // give "a", "b" and "c".
  const int kept = std::min(p.options.positionalCount, POSITIONAL_KEPT);
  for (int i = 1; i < kept; ++i) p.positional.emplace_back(p.options.positional[i]);
  return p;
}

TEST(ToolOptionsTest, OptionsStandAnywhereAndNeverCountAsArguments) {
  // Options with separate values stand before, between and after the two positional arguments; "-"
  // after --events is that option's value, not a positional argument.
  const Parsed p = Parse({"--progress", "on", "127.0.0.1", "--image", "fw.bin", "7000", "--events",
                          "-", "--trace", "run.pcapng"});
  EXPECT_EQ(p.result, 0);
  EXPECT_EQ(p.eventsPath, "-");
  EXPECT_EQ(p.tracePath, "run.pcapng");
  EXPECT_EQ(p.positional, (std::vector<std::string>{"127.0.0.1", "7000"}));
  // The program name plus the two positional arguments.
  EXPECT_EQ(p.options.positionalCount, 3);
  EXPECT_EQ(p.imagePath, "fw.bin");
  EXPECT_EQ(p.options.progress, ProgressMode::kOn);
}

TEST(ToolOptionsTest, Defaults) {
  const Parsed p = Parse({});
  EXPECT_EQ(p.result, 0);
  EXPECT_EQ(p.imagePath, "image.uncompressed");
  EXPECT_EQ(p.options.progress, ProgressMode::kAuto);
  EXPECT_FALSE(p.options.help);
  // Only the program name is counted.
  EXPECT_EQ(p.options.positionalCount, 1);
}

TEST(ToolOptionsTest, HelpVersionAndPositionalLookalikes) {
  for (const char* help : {"-h", "--help", "/?"}) EXPECT_TRUE(Parse({help}).options.help) << help;
  EXPECT_TRUE(Parse({"--version"}).options.version);
  // A negative number is a port, and "--" ends the options.
  EXPECT_EQ(Parse({"1.2.3.4", "-5"}).positional, (std::vector<std::string>{"1.2.3.4", "-5"}));
  // After "--", "--help" is a positional argument and does not set help.
  EXPECT_EQ(Parse({"--", "--help"}).positional, (std::vector<std::string>{"--help"}));
}

TEST(ToolOptionsTest, ManyArgumentsAreCountedButOnlyTheFirstKept) {
  const Parsed p = Parse({"a", "b", "c", "d", "e"});
  // All five arguments are counted along with the program name, though only the first three are
  // kept.
  EXPECT_EQ(p.options.positionalCount, 6);
  EXPECT_EQ(p.positional, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(ToolOptionsTest, BadUsageIsNamed) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--imgae", "x"}, "tcpflash: unknown option --imgae\n"},
      {{"-x"}, "tcpflash: unknown option -x\n"},
      {{"--image"}, "tcpflash: missing value for --image\n"},
      {{"--image", ""}, "tcpflash: missing value for --image\n"},
      {{"--events"}, "tcpflash: missing value for --events\n"},
      {{"--trace"}, "tcpflash: missing value for --trace\n"},
      {{"--trace", ""}, "tcpflash: missing value for --trace\n"},
      {{"--progress", "sometimes"}, "tcpflash: --progress takes auto, on or off, not sometimes\n"},
  };
  for (const auto& c : cases) {
    const Parsed p = Parse(c.first);
    EXPECT_EQ(p.result, 1) << c.second;
    // Only the prefix is compared, because the usage text follows the message; the next line
    // checks that it is there.
    EXPECT_EQ(p.complaint.substr(0, c.second.size()), c.second);
    EXPECT_NE(p.complaint.find("usage: tcpflash"), std::string::npos);
  }
}

TEST(ToolOptionsTest, AValueJoinedByEqualsReadsAsTheNextArgument) {
  // Sixty-four hex digits: a well-formed digest.
  const std::string digest(64, 'a');
  // Each joined form beside the separate one it must read as; the argument
  // behind a joined value stays positional.
  const std::pair<std::vector<std::string>, std::vector<std::string>> cases[] = {
      {{"--events=run.jsonl", "10"}, {"--events", "run.jsonl", "10"}},
      {{"--events=-", "10"}, {"--events", "-", "10"}},
      {{"--image=a=b.bin", "10"}, {"--image", "a=b.bin", "10"}},
      {{"--trace=t.pcapng", "10"}, {"--trace", "t.pcapng", "10"}},
      {{"--boot-timeout=3", "10"}, {"--boot-timeout", "3", "10"}},
      {{"--ready-timeout=86400", "10"}, {"--ready-timeout", "86400", "10"}},
      {{"--expect-sha256=" + digest, "10"}, {"--expect-sha256", digest, "10"}},
      {{"--expect-version=V2", "10"}, {"--expect-version", "V2", "10"}},
      {{"--progress=off", "10"}, {"--progress", "off", "10"}},
  };
  for (const auto& c : cases) {
    const Parsed joined = Parse(c.first);
    const Parsed apart = Parse(c.second);
    // ASSERT ends the whole test at the first case that fails to parse, so its fields are never
    // compared.
    ASSERT_EQ(joined.result, 0) << c.first[0] << joined.complaint;
    ASSERT_EQ(apart.result, 0) << c.first[0];
    EXPECT_EQ(joined.positional, (std::vector<std::string>{"10"})) << c.first[0];
    EXPECT_EQ(joined.imagePath, apart.imagePath) << c.first[0];
    EXPECT_EQ(joined.eventsPath, apart.eventsPath) << c.first[0];
    EXPECT_EQ(joined.tracePath, apart.tracePath) << c.first[0];
    EXPECT_EQ(joined.options.proof.bootTimeoutS, apart.options.proof.bootTimeoutS) << c.first[0];
    EXPECT_EQ(joined.options.proof.readyTimeoutS, apart.options.proof.readyTimeoutS) << c.first[0];
    EXPECT_EQ(joined.options.hasExpectedSha256, apart.options.hasExpectedSha256) << c.first[0];
    // Compared because --expect-version implies verify, and the two forms must set it alike.
    EXPECT_EQ(joined.options.proof.verify, apart.options.proof.verify) << c.first[0];
    EXPECT_EQ(joined.options.progress, apart.options.progress) << c.first[0];
    // Only null or not: the two pointers point into different argument arrays.
    EXPECT_EQ(joined.options.proof.expectVersion == nullptr,
              apart.options.proof.expectVersion == nullptr)
        << c.first[0];
  }
  // Refused as the separate form is, or, for an option that takes no value,
  // as an unknown option.
  const std::pair<std::vector<std::string>, std::string> refused[] = {
      {{"--verify=yes"}, "tcpflash: unknown option --verify=yes\n"},
      {{"--help=1"}, "tcpflash: unknown option --help=1\n"},
      {{"--imgae=x"}, "tcpflash: unknown option --imgae=x\n"},
      {{"-h=1"}, "tcpflash: unknown option -h=1\n"},
      {{"--image="}, "tcpflash: missing value for --image\n"},
      {{"--events=", "x"}, "tcpflash: missing value for --events\n"},
      {{"--boot-timeout=0"}, "tcpflash: --boot-timeout takes seconds from 1 to 86400, not 0\n"},
      {{"--ready-timeout="}, "tcpflash: --ready-timeout takes seconds from 1 to 86400, not \n"},
      {{"--progress=sometimes"}, "tcpflash: --progress takes auto, on or off, not sometimes\n"},
      {{"--expect-sha256=ab"}, "tcpflash: --expect-sha256 takes 64 hex digits, not ab\n"},
  };
  // Options that take no value keep the whole "name=value" text as the unknown option; an empty
  // joined value counts as missing, and for --ready-timeout the empty text stands after "not ".
  for (const auto& c : refused) {
    const Parsed p = Parse(c.first);
    EXPECT_EQ(p.result, 1) << c.second;
    EXPECT_EQ(p.complaint.substr(0, c.second.size()), c.second);
    EXPECT_NE(p.complaint.find("usage: tcpflash"), std::string::npos);
  }
  // The option is named without its value where the options do not go
  // together.
  const Parsed p = Parse({"--image=fw.bin", "--info"});
  EXPECT_EQ(p.together, 1);
  // 54 is the length of the whole expected message, newline included.
  EXPECT_EQ(p.complaint.substr(0, 54), "tcpflash: --info changes nothing and takes no --image\n");
}

TEST(ToolOptionsTest, OptionsThatDoNotGoTogether) {
  // (arguments, complaint; empty when they go together)
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--skip-current"}, "tcpflash: --skip-current needs --expect-version\n"},
      {{"--info", "--verify"}, "tcpflash: --info changes nothing and takes no --verify\n"},
      {{"--expect-version", "V2", "--info"},
       "tcpflash: --info changes nothing and takes no --expect-version\n"},
      {{"--info", "--expect-version", "V2", "--skip-current"},
       "tcpflash: --info changes nothing and takes no --expect-version\n"},
      {{"--info", "--expect-sha256", std::string(64, 'a')},
       "tcpflash: --info changes nothing and takes no --expect-sha256\n"},
      // Even the default image, named: --info reads none.
      {{"--image", "image.uncompressed", "--info"},
       "tcpflash: --info changes nothing and takes no --image\n"},
      // What only shapes the run's output or bounds goes with --info.
      {{"--info", "--events", "-", "--progress", "off", "--ready-timeout", "5"}, ""},
      {{"--info"}, ""},
      {{"--expect-version", "V2", "--skip-current", "--image", "x"}, ""},
  };
  for (const auto& c : cases) {
    const Parsed p = Parse(c.first);
    // Every case parses; only CheckOptionsTogether may refuse.
    EXPECT_EQ(p.result, 0) << c.second;
    EXPECT_EQ(p.together, c.second.empty() ? 0 : 1) << c.second;
    EXPECT_EQ(p.complaint.substr(0, c.second.size()), c.second);
    if (!c.second.empty()) {
      EXPECT_NE(p.complaint.find("usage: tcpflash"), std::string::npos);
    }
  }
}

TEST(ToolOptionsTest, ExpectedVersionCountsBytes) {
  EXPECT_EQ(Parse({"--expect-version", "V2.10"}).result, 0);
  // "é" is two bytes in UTF-8: six bytes, though five characters.
  const Parsed p = Parse({"--expect-version", "V2.1\xc3\xa9"});
  EXPECT_EQ(p.result, 1);
  // "V2.10" is exactly five bytes and passes; only the prefix up to "bytes" is compared here.
  EXPECT_EQ(p.complaint.substr(0, 48), "tcpflash: --expect-version takes at most 5 bytes");
}

}  // namespace
