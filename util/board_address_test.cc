/*
 * Table tests for the port and address rules that both tools share.
 */
#include "util/board_address.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>

namespace {

TEST(ParsePortTest, DecimalDigitsOneTo65535AndNothingElse) {
  // Leading zeros are accepted, while an all-zero text is out of range; twenty nines are refused,
  // not wrapped.
  const std::pair<const char*, int> cases[] = {
      {"1", 1},        {"6666", 6666}, {"65535", 65535},
      {"06666", 6666}, {"0", -1},      {"00000", -1},
      {"65536", -1},   {"72202", -1},  {"99999999999999999999", -1},
      {"", -1},        {"6666x", -1},  {"+6666", -1},
      {" 6666", -1},   {"6666 ", -1},  {"-1", -1},
      {"0x1a0a", -1},  {"6e3", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParsePort(c.first), c.second) << "\"" << c.first << "\"";
  }
}

TEST(CompleteAddressTest, OnlyTheLengthCounts) {
  // Only the length decides, so "abc" is completed and the four-character "abcd" is not.
  const std::pair<std::string, std::string> cases[] = {
      {"5", "192.168.14.5"},      {"17", "192.168.14.17"}, {"254", "192.168.14.254"},
      {"abc", "192.168.14.abc"},  {"abcd", "abcd"},        {"1.2.3.4", "1.2.3.4"},
      {"127.0.0.1", "127.0.0.1"},
  };
  for (const auto& c : cases) {
    char address[ADDRESS_TEXT_SIZE];
    // snprintf puts each case into a buffer of the size that CompleteAddress requires.
    std::snprintf(address, sizeof address, "%s", c.first.c_str());
    CompleteAddress(address);
    EXPECT_EQ(std::string(address), c.second);
  }
}

}  // namespace
