/*
 * Tests ParseSimArgs and ParseStepAt with GoogleTest. Each case builds an argument vector through
 * CommandLine and checks the return code, the fields written into a SimOptions, and for refusals
 * the exact stderr line. Cases that read text fields keep their CommandLine alive, because those
 * fields point into its argv. Table-driven loops set one option at a time and check that no
 * neighbouring field changed, since the parser fills fields through shared tables of member
 * pointers.
 */
#include "sim/sim_args.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/testutil.h"

namespace {

// Used only where no text field is read after the call, because the fields point into line's argv,
// which goes out of scope on return.
int Parse(std::vector<std::string> args, SimOptions* options) {
  CommandLine line("tcpflash-sim", std::move(args));
  return ParseSimArgs(line.argc(), line.argv(), options);
}

// Round-trips every step name: bare, it means occurrence 1; with ":12" the count is taken as
// given.
TEST(SimArgsTest, EveryStepNameParsesBackToItself) {
  const Step steps[] = {Step::kAppQuery,    Step::kAppVersion,    Step::kAppStart,
                        Step::kLoaderQuery, Step::kLoaderVersion, Step::kResetFlashdata,
                        Step::kData,        Step::kSetOffset,     Step::kStartFlash,
                        Step::kState,       Step::kReset,         Step::kClose};
  for (Step step : steps) {
    StepAt at;
    ASSERT_EQ(ParseStepAt(StepName(step), &at), 0) << StepName(step);
    EXPECT_EQ(at.step, step);
    EXPECT_EQ(at.occurrence, 1);
    const std::string counted = std::string(StepName(step)) + ":12";
    ASSERT_EQ(ParseStepAt(counted.c_str(), &at), 0) << counted;
    EXPECT_EQ(at.step, step);
    EXPECT_EQ(at.occurrence, 12);
  }
  // Refused: the empty text, a prefix ("dat"), a missing, zero, negative or trailing-garbage
  // count, and unknown names including "none".
  for (const char* bad : {"", "dat", "data:", "data:0", "data:-1", "data:2x", "unknown", "none"}) {
    StepAt at;
    EXPECT_EQ(ParseStepAt(bad, &at), -1) << bad;
  }
}

// One long line mixing flags, ranges and steps; --timeout 5 must arrive as 5000 ms and "--refuse
// reset" must pass the status check.
TEST(SimArgsTest, OptionsAreTaken) {
  SimOptions o;
  // Held here: the image path points into it.
  CommandLine line(
      "tcpflash-sim",
      {"--port",      "4000",        "--mode",     "255",         "--busy", "3",
       "--image-out", "img.bin",     "--once",     "--timeout",   "5",      "--refuse",
       "reset",       "--silent-at", "state:2",    "--hangup-at", "data:7", "--bad-state",
       "--no-loader", "--stay-app",  "--fragment", "--delay",     "20",     "--quiet"});
  ASSERT_EQ(ParseSimArgs(line.argc(), line.argv(), &o), 0);
  EXPECT_EQ(o.port, 4000);
  EXPECT_EQ(o.mode, 255);
  EXPECT_EQ(o.busy, 3);
  EXPECT_STREQ(o.imageOut, "img.bin");
  EXPECT_EQ(o.timeoutMs, 5000);
  EXPECT_EQ(o.refuse.step, Step::kReset);
  EXPECT_EQ(o.silentAt.step, Step::kState);
  EXPECT_EQ(o.silentAt.occurrence, 2);
  EXPECT_EQ(o.hangupAt.step, Step::kData);
  EXPECT_EQ(o.hangupAt.occurrence, 7);
  EXPECT_EQ(o.delayMs, 20);
  EXPECT_TRUE(o.once && o.badState && o.noLoader && o.stayApp && o.fragment && o.quiet);
}

// Defaults first, then each new option on its own.
TEST(SimArgsTest, NewFaultsStartOffAndAreTaken) {
  const SimOptions d;
  EXPECT_EQ(d.resetAt.step, Step::kNone);
  EXPECT_EQ(d.babbleAt.step, Step::kNone);
  EXPECT_EQ(d.trickleAt.step, Step::kNone);
  EXPECT_EQ(d.stallAt.step, Step::kNone);
  EXPECT_EQ(d.trickleMs, 1000);
  EXPECT_EQ(d.stallMs, 0) << "a stall lasts for good unless timed";
  EXPECT_FALSE(d.ackEverything || d.blackhole || d.blackholeAfterSwitch);
  EXPECT_EQ(d.eraseMs, 0);
  EXPECT_EQ(d.linkKbps, 0);
  EXPECT_EQ(d.windowBytes, 8192) << "what a small board offers";
  EXPECT_EQ(d.rebootMs, 1000);
  EXPECT_EQ(d.newVersion, nullptr) << "the version reported before the restart";
  EXPECT_FALSE(d.busyForever || d.noBoot || d.bootIntoLoader || d.untilBoot);

  // Each option alone, with the field it must set: the options share tables,
  // so a row taken by the wrong field shows here.
  struct StepCase {
    const char* option;
    StepAt SimOptions::*field;
  };
  const StepCase steps[] = {{"--reset-at", &SimOptions::resetAt},
                            {"--babble-at", &SimOptions::babbleAt},
                            {"--trickle-at", &SimOptions::trickleAt},
                            {"--stall-at", &SimOptions::stallAt}};
  // With every step field starting at kNone, any field other than the named one that comes out set
  // shows a table row pointing at the wrong member.
  for (const StepCase& c : steps) {
    SimOptions o;
    ASSERT_EQ(Parse({c.option, "loader-version:3"}, &o), 0) << c.option;
    EXPECT_EQ((o.*c.field).step, Step::kLoaderVersion) << c.option;
    EXPECT_EQ((o.*c.field).occurrence, 3) << c.option;
    for (const StepCase& other : steps) {
      if (other.field != c.field) {
        EXPECT_EQ((o.*other.field).step, Step::kNone) << c.option;
      }
    }
  }
  struct IntCase {
    const char* option;
    const char* value;
    int SimOptions::*field;
    int want;
  };
  // Includes the edges of the ranges: 1 for --trickle-ms, 0 for --window and --erase-ms, and both
  // ends of --reboot-ms.
  const IntCase ints[] = {{"--trickle-ms", "1", &SimOptions::trickleMs, 1},
                          {"--stall-ms", "70000", &SimOptions::stallMs, 70000},
                          {"--erase-ms", "0", &SimOptions::eraseMs, 0},
                          {"--erase-ms", "2500", &SimOptions::eraseMs, 2500},
                          {"--flash-ms-per-mb", "800", &SimOptions::flashMsPerMb, 800},
                          {"--link-kbps", "12500", &SimOptions::linkKbps, 12500},
                          {"--window", "4096", &SimOptions::windowBytes, 4096},
                          {"--window", "0", &SimOptions::windowBytes, 0},
                          {"--reboot-ms", "0", &SimOptions::rebootMs, 0},
                          {"--reboot-ms", "600000", &SimOptions::rebootMs, 600000}};
  for (const IntCase& c : ints) {
    SimOptions o;
    ASSERT_EQ(Parse({c.option, c.value}, &o), 0) << c.option;
    EXPECT_EQ(o.*c.field, c.want) << c.option;
  }
  struct FlagCase {
    const char* option;
    bool SimOptions::*field;
  };
  const FlagCase flags[] = {{"--ack-everything", &SimOptions::ackEverything},
                            {"--blackhole", &SimOptions::blackhole},
                            {"--blackhole-after-switch", &SimOptions::blackholeAfterSwitch},
                            {"--busy-forever", &SimOptions::busyForever},
                            {"--no-boot", &SimOptions::noBoot},
                            {"--boot-into-loader", &SimOptions::bootIntoLoader},
                            {"--until-boot", &SimOptions::untilBoot}};
  // Exactly one listed flag may be true; once is not in the list, so --until-boot setting it does
  // not upset the check.
  for (const FlagCase& c : flags) {
    SimOptions o;
    ASSERT_EQ(Parse({c.option}, &o), 0) << c.option;
    for (const FlagCase& other : flags) EXPECT_EQ(o.*other.field, other.field == c.field);
  }
}

// The default text comes from SimOptions itself, not from the parser.
TEST(SimArgsTest, LoaderVersionTextTakesByteEscapes) {
  const SimOptions d;
  EXPECT_EQ(std::string(d.loaderVersion, static_cast<size_t>(d.loaderVersionLength)),
            "SIM-LOADER 1.0");
  // Hex digits are accepted in either case ("\x0A", "\xfF"), a zero byte is kept because the
  // length is stored separately, and the text may run to 45 characters but not 46.
  const struct {
    const char* arg;
    bool taken;
    std::string text;
  } kCases[] = {
      {"", true, ""},
      {"Close ok", true, "Close ok"},
      {"a\\\\b\\x22\\x0d\\x0A\\x80\\xfF", true, "a\\b\"\r\n\x80\xff"},
      {"a\\x00b", true, std::string("a\0b", 3)},
      {"\\x1", false, ""},
      {"\\xg0", false, ""},
      {"\\n", false, ""},
      {"end\\", false, ""},
      {"123456789012345678901234567890123456789012345", true,
       "123456789012345678901234567890123456789012345"},
      {"1234567890123456789012345678901234567890123456", false, ""},
  };
  // The decoded text is compared with its stored length, since it may contain zero bytes and has
  // no terminator.
  for (const auto& c : kCases) {
    SimOptions o;
    ASSERT_EQ(Parse({"--loader-version", c.arg}, &o), c.taken ? 0 : -1) << c.arg;
    if (c.taken) {
      EXPECT_EQ(std::string(o.loaderVersion, static_cast<size_t>(o.loaderVersionLength)), c.text)
          << c.arg;
    }
  }
}

// once is derived from --until-boot after parsing; plain --once must leave untilBoot false.
TEST(SimArgsTest, RestartOptionsAreTaken) {
  SimOptions o;
  // Held here: the version text points into it.
  CommandLine line("tcpflash-sim", {"--until-boot", "--new-version", "ABCDE"});
  ASSERT_EQ(ParseSimArgs(line.argc(), line.argv(), &o), 0);
  EXPECT_TRUE(o.once) << "--until-boot works through --once";
  EXPECT_TRUE(o.untilBoot);
  EXPECT_STREQ(o.newVersion, "ABCDE");
  SimOptions plain;
  ASSERT_EQ(Parse({"--once"}, &plain), 0);
  EXPECT_FALSE(plain.untilBoot) << "plain --once ends behind the close";
}

// Without --replay, replayPath stays null and replaySpeed keeps its default of 1.0.
TEST(SimArgsTest, ReplayOptionsAreTaken) {
  SimOptions o;
  // Held here: the texts point into it.
  CommandLine line("tcpflash-sim", {"--replay", "run.pcapng", "--replay-board", "10.1.2.3:7000",
                                    "--replay-speed", "2.5", "--port", "7001"});
  ASSERT_EQ(ParseSimArgs(line.argc(), line.argv(), &o), 0);
  EXPECT_STREQ(o.replayPath, "run.pcapng");
  EXPECT_STREQ(o.replayBoard, "10.1.2.3:7000");
  EXPECT_DOUBLE_EQ(o.replaySpeed, 2.5);
  EXPECT_EQ(o.port, 7001);
  SimOptions plain;
  ASSERT_EQ(Parse({}, &plain), 0);
  EXPECT_EQ(plain.replayPath, nullptr);
  EXPECT_DOUBLE_EQ(plain.replaySpeed, 1.0);
}

// "--new-version=A=B" checks the split at the first "=", "--loader-version=" the rewrite of an
// empty joined value, and "x\x3D=" a value that ends in "=".
TEST(SimArgsTest, ValuesJoinedByEqualsAreTakenAsSeparateOnes) {
  // Each option in both spellings must give the same field: the joined one
  // checked by how the separate one reads.
  const char* const kCases[][2] = {
      {"--port", "4000"},         {"--timeout", "5"},
      {"--refuse", "reset"},      {"--stall-at", "data:3"},
      {"--image-out", "img.bin"}, {"--new-version", "A=B"},
      {"--loader-version", ""},   {"--loader-version", "x\\x3D="},
      {"--replay", "run.pcapng"}, {"--window", "0"},
      {"--link-kbps", "12500"},
  };
  // Each case is parsed twice, apart and joined, and the fields compared; the joined form is
  // judged by what the separate form produced.
  for (const auto& c : kCases) {
    const std::string joined = std::string(c[0]) + "=" + c[1];
    CommandLine apart("tcpflash-sim", {c[0], c[1]});
    CommandLine together("tcpflash-sim", {joined});
    SimOptions a;
    SimOptions b;
    ASSERT_EQ(ParseSimArgs(apart.argc(), apart.argv(), &a), 0) << c[0] << " " << c[1];
    ASSERT_EQ(ParseSimArgs(together.argc(), together.argv(), &b), 0) << joined;
    EXPECT_EQ(a.port, b.port) << joined;
    EXPECT_EQ(a.timeoutMs, b.timeoutMs) << joined;
    EXPECT_EQ(a.refuse.step, b.refuse.step) << joined;
    EXPECT_EQ(a.stallAt.step, b.stallAt.step) << joined;
    EXPECT_EQ(a.stallAt.occurrence, b.stallAt.occurrence) << joined;
    EXPECT_EQ(a.windowBytes, b.windowBytes) << joined;
    EXPECT_EQ(a.linkKbps, b.linkKbps) << joined;
    EXPECT_EQ(std::string(a.loaderVersion, static_cast<size_t>(a.loaderVersionLength)),
              std::string(b.loaderVersion, static_cast<size_t>(b.loaderVersionLength)))
        << joined;
    // Text fields are compared for nullness first, so EXPECT_STREQ only ever sees two non-null
    // pointers.
    for (const char* SimOptions::*text :
         {&SimOptions::imageOut, &SimOptions::newVersion, &SimOptions::replayPath}) {
      EXPECT_EQ(a.*text == nullptr, b.*text == nullptr) << joined;
      if (a.*text != nullptr && b.*text != nullptr) {
        EXPECT_STREQ(a.*text, b.*text) << joined;
      }
    }
  }
  // The text fields point into the arguments, past the "=" of a joined one.
  CommandLine line("tcpflash-sim",
                   {"--image-out=a=b.bin", "--replay=t.pcapng", "--replay-speed=2"});
  SimOptions o;
  ASSERT_EQ(ParseSimArgs(line.argc(), line.argv(), &o), 0);
  // Pointer equality, not just equal text: the field must point into argv[1], just past
  // "--image-out=".
  EXPECT_EQ(o.imageOut, line.argv()[1] + std::strlen("--image-out="));
  EXPECT_STREQ(o.imageOut, "a=b.bin");
  EXPECT_STREQ(o.replayPath, "t.pcapng");
  EXPECT_DOUBLE_EQ(o.replaySpeed, 2.0);
}

TEST(SimArgsTest, RefusalsNameTheOptionOrTheArgument) {
  // "--help=1" is refused as a flag given a value, "--port=" through the empty-value rewrite, and
  // "--port 1 --port x" because every value is checked, not only the last one. A bad
  // --replay-speed is reported before the missing --replay.
  const std::pair<std::vector<std::string>, std::string> kCases[] = {
      {{"--frobnicate", "1"}, "unknown option --frobnicate"},
      {{"--frobnicate=1"}, "unknown option --frobnicate=1"},
      {{"extra"}, "unknown option extra"},
      {{"--once", "-x"}, "unknown option -x"},
      // A flag takes no value.
      {{"--once=1"}, "unknown option --once=1"},
      {{"--quiet=yes"}, "unknown option --quiet=yes"},
      {{"--help=1"}, "unknown option --help=1"},
      {{"--port"}, "bad or missing value for --port"},
      {{"--port="}, "bad or missing value for --port"},
      {{"--port=x"}, "bad or missing value for --port"},
      {{"--port", "65536"}, "bad or missing value for --port"},
      {{"--port", "1", "--port", "x"}, "bad or missing value for --port"},
      {{"--once", "--timeout"}, "bad or missing value for --timeout"},
      // "--new-version=" is an empty value, not a request for the next
      // argument.
      {{"--new-version=", "ABC"}, "bad or missing value for --new-version"},
      {{"--refuse=data"}, "bad or missing value for --refuse"},
      {{"--replay="}, "bad or missing value for --replay"},
      {{"--replay-speed=fast", "--replay", "t.pcapng"}, "bad or missing value for --replay-speed"},
  };
  for (const auto& c : kCases) {
    SimOptions o;
    // Captures stderr so the whole refusal line, prefix and "(see --help)" included, can be
    // compared exactly.
    testing::internal::CaptureStderr();
    const int parsed = Parse(c.first, &o);
    const std::string complaint = testing::internal::GetCapturedStderr();
    EXPECT_EQ(parsed, -1) << c.second;
    EXPECT_EQ(complaint, "tcpflash-sim: " + c.second + " (see --help)\n");
  }
}

TEST(SimArgsTest, BadCommandLinesAreRefused) {
  // Besides bad values this covers "--refuse close" (no status), the abbreviation
  // "--blackhole-after", a valued option left without its value after a flag, --no-boot with
  // --boot-into-loader in either order, and replay tuning without --replay.
  const std::vector<std::vector<std::string>> bad = {
      {"--port"},
      {"--port", "65536"},
      {"--port", "x"},
      {"--mode", "256"},
      {"--mode", "-1"},
      {"--timeout", "0"},
      {"--refuse", "data"},
      {"--refuse", "close"},
      {"--silent-at", "q"},
      {"--frobnicate"},
      {"--frobnicate", "1"},
      {"--delay", "10ms"},
      {"--reset-at", "unknown"},
      {"--babble-at"},
      {"--trickle-at", "state:0"},
      {"--stall-at", "data:"},
      {"--trickle-ms", "0"},
      {"--stall-ms", "0"},
      {"--erase-ms", "-5"},
      {"--link-kbps", "0"},
      {"--window", "-1"},
      {"--window", "8k"},
      {"--window"},
      {"--blackhole-after"},
      {"--ack-everything", "--stall-ms"},
      {"--reboot-ms", "-1"},
      {"--reboot-ms", "600001"},
      {"--new-version"},
      {"--new-version", ""},
      {"--new-version", "ABCDEF"},
      {"--no-boot", "--boot-into-loader"},
      {"--boot-into-loader", "--until-boot", "--no-boot"},
      {"--replay"},
      {"--replay", ""},
      {"--replay-board", "127.0.0.1:6666"},
      {"--replay-speed", "2"},
      {"--replay", "t.pcapng", "--replay-speed", "0"},
      {"--replay", "t.pcapng", "--replay-speed", "1001"},
      {"--replay", "t.pcapng", "--replay-speed", "fast"},
      {"--replay", "t.pcapng", "--replay-speed", "2x"},
  };
  for (const auto& args : bad) {
    SimOptions o;
    EXPECT_EQ(Parse(args, &o), -1) << args[0];
  }
  SimOptions o;
  // Help returns 1 rather than -1, even when -h follows a flag.
  EXPECT_EQ(Parse({"--help"}, &o), 1);
  EXPECT_EQ(Parse({"--blackhole", "-h"}, &o), 1);
}

}  // namespace
