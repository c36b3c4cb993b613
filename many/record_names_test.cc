/*
 * Checks that log names join address and port with an underscore, not a colon, and that the trace
 * path lies under the given folder.
 */
#include "many/record_names.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

TEST(RecordNamesTest, LogNamesHaveNoColon) {
  Board board;
  std::snprintf(board.address, sizeof board.address, "192.168.14.17");
  board.port = 6666;
  char name[LOG_NAME_SIZE];
  BoardLogName(board, ".log", name);
  EXPECT_STREQ(name, "192.168.14.17_6666.log");
  // The widest IPv4 address and port: the expected name is 32 characters, well inside the 48 of
  // LOG_NAME_SIZE.
  std::snprintf(board.address, sizeof board.address, "255.255.255.255");
  board.port = 65535;
  BoardLogName(board, ".stderr.log", name);
  EXPECT_STREQ(name, "255.255.255.255_65535.stderr.log");
}

TEST(RecordNamesTest, TracePathInTheFolder) {
  Board board;
  std::snprintf(board.address, sizeof board.address, "255.255.255.255");
  board.port = 65535;
  char path[TRACE_PATH_SIZE];
  BoardTracePath("t", board, path, sizeof path);
  EXPECT_STREQ(path, "t/255.255.255.255_65535.pcapng");
}

}  // namespace
