/*
 * Tests ParseManyOptions on whole command lines. Parse builds argv with CommandLine and catches
 * what is written on err in a temporary file. Then it copies the texts the options point to, since
 * those point into the arguments and end with the call. It then nulls those pointers, so nothing
 * in the returned options refers to freed text. The cases cover options and boards mixed, values
 * after "=", the update and info options, defaults, a table of refusals with their first line, and
 * the board limit.
 */
#include "many/many_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/testutil.h"

namespace {

// The parse's result with the option texts copied: they point into the
// arguments, which end with Parse.
struct Parsed {
  int result;
  ManyOptions options;
  std::vector<std::string> boards;
  std::string complaint;
  std::string image, logDir, report, boardsFile, expectVersion;
};

// Null shows as "(none)", so an option left unset can be compared as a string.
std::string Text(const char* value) { return value != nullptr ? value : "(none)"; }

Parsed Parse(std::vector<std::string> args) {
  CommandLine line("tcpflash-many", std::move(args));
  Parsed p{};
  FILE* err = std::tmpfile();
  EXPECT_NE(err, nullptr);
  // Without a temporary file nothing is parsed; the EXPECT above has already marked the failure.
  if (err == nullptr) return p;
  p.result = ParseManyOptions(line.argc(), line.argv(), &p.options, err);
  p.complaint = StreamText(err);
  std::fclose(err);
  for (int i = 0; i < p.options.boardCount; ++i) p.boards.emplace_back(p.options.boards[i]);
  p.image = Text(p.options.imagePath);
  p.logDir = Text(p.options.logDir);
  p.report = Text(p.options.reportPath);
  p.boardsFile = Text(p.options.boardsFile);
  p.expectVersion = Text(p.options.proof.expectVersion);
  // The texts have been copied; the pointers are nulled because the arguments they point into are
  // gone once Parse returns.
  p.options.imagePath = p.options.logDir = p.options.reportPath = p.options.boardsFile = nullptr;
  p.options.proof.expectVersion = nullptr;
  for (const char*& board : p.options.boards) board = nullptr;
  return p;
}

TEST(ManyOptionsTest, OptionsAndBoardsInAnyOrder) {
  const Parsed p =
      Parse({"17", "--jobs", "2", "--image", "fw.bin", "127.0.0.1:7000", "--log-dir", "logs",
             "--report", "r.json", "--boards", "tray.txt", "--board-timeout", "90", "--", "--odd"});
  ASSERT_EQ(p.result, 0) << p.complaint;
  EXPECT_EQ(p.boards, (std::vector<std::string>{"17", "127.0.0.1:7000", "--odd"}));
  EXPECT_EQ(p.options.jobs, 2);
  EXPECT_EQ(p.image, "fw.bin");
  EXPECT_EQ(p.logDir, "logs");
  EXPECT_EQ(p.report, "r.json");
  EXPECT_EQ(p.boardsFile, "tray.txt");
  EXPECT_EQ(p.options.boardTimeoutS, 90);
  EXPECT_EQ(p.complaint, "");
}

// Every option that takes a value takes it as "--option=value" too.
TEST(ManyOptionsTest, ValuesAfterAnEqualsSign) {
  const Parsed p =
      Parse({"--jobs=4", "--image=fw=1.bin", "17", "--log-dir=logs", "--report", "--boards=x",
             "--boards=tray.txt", "--board-timeout=90", "--expect-version=V 2", "--boot-timeout=5",
             "--ready-timeout=900", "--verify", "--", "--jobs=5"});
  ASSERT_EQ(p.result, 0) << p.complaint;
  EXPECT_EQ(p.boards, (std::vector<std::string>{"17", "--jobs=5"}));
  EXPECT_EQ(p.options.jobs, 4);
  EXPECT_EQ(p.image, "fw=1.bin");
  EXPECT_EQ(p.logDir, "logs");
  EXPECT_EQ(p.report, "--boards=x") << "a value option takes the next argument as it is";
  EXPECT_EQ(p.boardsFile, "tray.txt");
  EXPECT_EQ(p.options.boardTimeoutS, 90);
  EXPECT_EQ(p.expectVersion, "V 2");
  EXPECT_EQ(p.options.proof.bootTimeoutS, 5);
  EXPECT_EQ(p.options.proof.readyTimeoutS, 900);
  EXPECT_TRUE(p.options.proof.verify);
}

TEST(ManyOptionsTest, OptionsOfTheProof) {
  // --skip-current is accepted because --expect-version is given too.
  Parsed p = Parse({"--verify", "17", "--boot-timeout", "5", "--expect-version", "V 2.0",
                    "--skip-current", "--ready-timeout", "900"});
  ASSERT_EQ(p.result, 0) << p.complaint;
  EXPECT_TRUE(p.options.proof.verify && p.options.proof.skipCurrent);
  EXPECT_FALSE(p.options.info);
  EXPECT_EQ(p.options.proof.bootTimeoutS, 5);
  EXPECT_EQ(p.options.proof.readyTimeoutS, 900);
  EXPECT_EQ(p.expectVersion, "V 2.0");
  // --jobs and --board-timeout are allowed with --info; it refuses only the options of the update.
  p = Parse({"--info", "17", "--jobs", "3", "--board-timeout", "30"});
  ASSERT_EQ(p.result, 0) << p.complaint;
  EXPECT_TRUE(p.options.info);
  EXPECT_EQ(p.options.boardTimeoutS, 30);
}

TEST(ManyOptionsTest, Defaults) {
  // One board, no options: each value keeps its default.
  const Parsed p = Parse({"17"});
  ASSERT_EQ(p.result, 0);
  EXPECT_EQ(p.image, "image.uncompressed");
  EXPECT_EQ(p.options.jobs, 0);
  EXPECT_EQ(p.logDir, "(none)");
  EXPECT_EQ(p.report, "(none)");
  EXPECT_EQ(p.boardsFile, "(none)");
  EXPECT_EQ(p.options.boardTimeoutS, 0) << "no board time-out unless given";
  EXPECT_FALSE(p.options.proof.verify || p.options.proof.skipCurrent || p.options.info);
  EXPECT_EQ(p.expectVersion, "(none)");
  EXPECT_EQ(p.options.proof.bootTimeoutS, DEFAULT_BOOT_TIMEOUT_S);
  EXPECT_EQ(p.options.proof.readyTimeoutS, DEFAULT_READY_TIMEOUT_S);
  EXPECT_FALSE(p.options.help);
  // Each of -h, --help and --version sets its own field.
  EXPECT_TRUE(Parse({"--help"}).options.help);
  EXPECT_TRUE(Parse({"-h"}).options.help);
  EXPECT_TRUE(Parse({"--version"}).options.version);
}

TEST(ManyOptionsTest, BadUsageTable) {
  const struct {
    std::vector<std::string> args;
    std::string first;  // first line of the complaint
  } kCases[] = {
      {{"--verbose", "17"}, "tcpflash-many: unknown option --verbose"},
      {{"-j", "2"}, "tcpflash-many: unknown option -j"},
      {{"-hx"}, "tcpflash-many: unknown option -hx"},
      {{"-1"}, "tcpflash-many: unknown option -1"},
      {{"---x", "17"}, "tcpflash-many: unknown option ---x"},
      {{"--job=2", "17"}, "tcpflash-many: unknown option --job=2"},
      {{"--verify=1", "17"}, "tcpflash-many: unknown option --verify=1"},
      {{"--help=yes"}, "tcpflash-many: unknown option --help=yes"},
      {{"--jobs=0", "17"}, "tcpflash-many: --jobs takes a number 1-256, not 0"},
      {{"--image=", "17"}, "tcpflash-many: missing value for --image"},
      {{"17", "--report"}, "tcpflash-many: missing value for --report"},
      {{"--jobs=2", "--jobs", "3", "17"}, "tcpflash-many: option given twice: --jobs"},
      {{"--info", "17", "--info"}, "tcpflash-many: option given twice: --info"},
      {{"--board-timeout=1e3", "17"},
       "tcpflash-many: --board-timeout takes seconds 1-86400, not 1e3"},
      {{"17", "--jobs"}, "tcpflash-many: missing value for --jobs"},
      {{"--image", "", "17"}, "tcpflash-many: missing value for --image"},
      {{"--jobs", "0", "17"}, "tcpflash-many: --jobs takes a number 1-256, not 0"},
      {{"--jobs", "257", "17"}, "tcpflash-many: --jobs takes a number 1-256, not 257"},
      {{"--jobs", "2x", "17"}, "tcpflash-many: --jobs takes a number 1-256, not 2x"},
      {{"--jobs", "-1", "17"}, "tcpflash-many: --jobs takes a number 1-256, not -1"},
      {{"--board-timeout", "0"}, "tcpflash-many: --board-timeout takes seconds 1-86400, not 0"},
      {{"--image", "a", "--image", "b"}, "tcpflash-many: option given twice: --image"},
      {{"--verify", "--verify", "17"}, "tcpflash-many: option given twice: --verify"},
      {{"--boot-timeout", "0", "17"}, "tcpflash-many: --boot-timeout takes seconds 1-86400, not 0"},
      {{"--ready-timeout", "86401", "17"},
       "tcpflash-many: --ready-timeout takes seconds 1-86400, not 86401"},
      {{"--skip-current", "17"}, "tcpflash-many: --skip-current needs --expect-version"},
      {{"--expect-version", "V 2.01", "17"},
       "tcpflash-many: --expect-version takes at most 5 bytes, not V 2.01"},
      {{"--info", "--image", "fw.bin", "17"},
       "tcpflash-many: --info changes nothing and takes no --image"},
      {{"--info", "--verify", "17"}, "tcpflash-many: --info changes nothing and takes no --verify"},
      {{"--info", "--expect-version", "2", "17"},
       "tcpflash-many: --info changes nothing and takes no --expect-version"},
      {{"--ready-timeout", "5", "--info", "17"},
       "tcpflash-many: --info changes nothing and takes no --ready-timeout"},
      // What was refused shows its invisible bytes.
      {{"--jobs\xEF\xBB\xBF", "2", "17"}, "tcpflash-many: unknown option --jobs\\xEF\\xBB\\xBF"},
      {{"--jobs", "2\v", "17"}, "tcpflash-many: --jobs takes a number 1-256, not 2\\x0B"},
      {{"--board-timeout", "9\x1b[2J"},
       "tcpflash-many: --board-timeout takes seconds 1-86400, not 9\\x1B[2J"},
      {{"--expect-version", "2.4\xC3\xA9\t", "17"},
       "tcpflash-many: --expect-version takes at most 5 bytes, not 2.4\\xC3\\xA9\\x09"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.first);
    const Parsed p = Parse(c.args);
    EXPECT_EQ(p.result, MANY_EXIT_USAGE);
    // Only the first line is compared; the usage follows it.
    EXPECT_EQ(p.complaint.substr(0, p.complaint.find('\n')), c.first);
    // Every refusal prints the usage line too.
    EXPECT_NE(p.complaint.find("usage: tcpflash-many"), std::string::npos);
  }
}

TEST(ManyOptionsTest, AtMostMaxBoards) {
  // Exactly MAX_BOARDS boards pass; one more is refused, naming the first board over the limit.
  std::vector<std::string> args(MAX_BOARDS, "17");
  EXPECT_EQ(Parse(args).result, 0);
  args.emplace_back("18");
  const Parsed p = Parse(args);
  EXPECT_EQ(p.result, MANY_EXIT_USAGE);
  EXPECT_EQ(p.complaint.substr(0, p.complaint.find('\n')),
            "tcpflash-many: more than 256 boards, from 18");
}

}  // namespace
