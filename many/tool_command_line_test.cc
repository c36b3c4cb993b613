/*
 * Checks the exact command line for three runs: a plain update, one with every proof option and a
 * trace folder, and an --info run whose update-only settings must be dropped.
 */
#include "many/tool_command_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// The arguments of line, one space between them.
std::string Joined(const ToolCommandLine& line) {
  std::string text;
  int n = 0;
  for (; n < TOOL_ARGS_MAX && line.argv[n] != nullptr; ++n)
    text += (n > 0 ? " " : "") + std::string(line.argv[n]);
  // When no null turns up in TOOL_ARGS_MAX slots, the loop stops at the bound and this check fails
  // instead of reading past the array.
  EXPECT_LT(n, TOOL_ARGS_MAX) << "no null at the end";
  return text;
}

TEST(ToolCommandLineTest, EveryKindOfRun) {
  Board board;
  std::snprintf(board.address, sizeof board.address, "127.0.0.1");
  board.port = 7001;
  RunSettings plain;
  plain.toolPath = "bin/tcpflash";
  plain.imagePath = "fw.bin";
  plain.imageSha256 = "ab12";
  RunSettings proved = plain;
  proved.proof.verify = true;
  proved.proof.expectVersion = "V2";
  proved.proof.skipCurrent = true;
  proved.proof.bootTimeoutS = 5;
  proved.proof.readyTimeoutS = 900;
  proved.traceDir = "traces";
  RunSettings info = plain;
  info.info = true;
  info.traceDir = "t";
  info.proof.verify = true;  // an update's option: not handed on with --info
  const struct {
    const RunSettings* settings;
    const char* expected;
  } kCases[] = {
      {&plain, "bin/tcpflash --image fw.bin --expect-sha256 ab12 --events - 127.0.0.1 7001"},
      {&proved,
       "bin/tcpflash --image fw.bin --expect-sha256 ab12 --verify --expect-version V2 "
       "--skip-current --boot-timeout 5 --ready-timeout 900 "
       "--trace traces/127.0.0.1_7001.pcapng --events - 127.0.0.1 7001"},
      {&info, "bin/tcpflash --info --trace t/127.0.0.1_7001.pcapng --events - 127.0.0.1 7001"},
  };
  // SCOPED_TRACE prints the expected text beside any failure, naming the case that broke.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.expected);
    static ToolCommandLine line;
    // Reassigned from a fresh ToolCommandLine before each case, so the static object carries no
    // argument over from the case before.
    line = ToolCommandLine();
    MakeToolCommandLine(*c.settings, board, &line);
    EXPECT_EQ(Joined(line), c.expected);
  }
}

}  // namespace
