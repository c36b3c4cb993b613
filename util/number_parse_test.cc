/*
 * Checks the three parsers against tables of accepted and refused texts. Each call starts its
 * output at a sentinel, so a test sees both the returned flag and whether a refusal left the
 * output alone. The decimal cases cover leading zeros, both ends of a range, values past int and
 * unsigned, signs, spaces, hex and exponent forms. The hex cases cover case mixing, the 64-bit
 * limit, a NUL inside the text, and a length shorter than the text.
 */
#include "util/number_parse.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Negative, while every range below starts at 0 or 1, so it can never be an accepted result; it
// serves as both the starting output and the expected value of a refused case.
constexpr int kUnchanged = -7;

TEST(ParseDecimalTest, DigitsWithinTheRangeAndNothingElse) {
  const struct {
    const char* text;
    int low;
    int high;
    // A case is expected to parse exactly when expected is not kUnchanged.
    int expected;  // kUnchanged: refused
  } cases[] = {
      {"0", 0, 10, 0},
      {"7", 1, 10, 7},
      {"10", 1, 10, 10},
      {"0010", 1, 10, 10},  // leading zeros cost nothing
      {"00000000000000000000007", 1, 10, 7},
      {"11", 1, 10, kUnchanged},                  // above the range
      {"0", 1, 10, kUnchanged},                   // below it
      {"2147483647", 0, 2147483647, 2147483647},  // the largest value
      {"2147483648", 0, 2147483647, kUnchanged},
      {"4294967295", 0, 2147483647, kUnchanged},
      {"4294967296", 0, 2147483647, kUnchanged},  // beyond what unsigned holds
      {"99999999999999999999999", 0, 2147483647, kUnchanged},
      {"", 0, 10, kUnchanged},
      {"-1", 0, 10, kUnchanged},
      {"-0", 0, 10, kUnchanged},
      {"+5", 0, 10, kUnchanged},
      {" 5", 0, 10, kUnchanged},
      {"5 ", 0, 10, kUnchanged},
      {"\t5", 0, 10, kUnchanged},
      {"5\n", 0, 10, kUnchanged},
      {"5x", 0, 10, kUnchanged},
      {"0x5", 0, 10, kUnchanged},
      {"5e0", 0, 10, kUnchanged},
      {"5.0", 0, 10, kUnchanged},
      {"\xEF\xBB\xBF"
       "5",
       0, 10, kUnchanged},  // a byte-order mark in front
  };
  for (const auto& c : cases) {
    // Reset for each case, so a refusal that still wrote to value shows up as a mismatch.
    int value = kUnchanged;
    const bool parsed = ParseDecimal(c.text, c.low, c.high, &value);
    EXPECT_EQ(parsed, c.expected != kUnchanged) << '"' << c.text << '"';
    EXPECT_EQ(value, c.expected) << '"' << c.text << '"';
  }
}

TEST(ParseHexTest, HexDigitsOfEitherCaseAndNothingElse) {
  // Both the starting output and the expected value on refusal; the "0" case expects 0, which
  // differs from it, so writing 0 on refusal would also fail.
  constexpr uint64_t kNone = 0x5A5A;
  const struct {
    std::string text;
    bool parsed;
    uint64_t expected;
  } cases[] = {
      {"0", true, 0},
      {"a", true, 10},
      {"F", true, 15},
      {"aBcD", true, 0xABCD},
      {"00ff", true, 0xFF},
      {"ffffffffffffffff", true, UINT64_MAX},  // the largest value
      {"0000000000000000000000001", true, 1},
      {"10000000000000000", false, kNone},  // beyond 64 bits
      {"", false, kNone},
      {"-1", false, kNone},
      {"+1", false, kNone},
      {" 1", false, kNone},
      {"1 ", false, kNone},
      {"0x1", false, kNone},
      {"g", false, kNone},
      {"12z4", false, kNone},
      {std::string("1\0"
                   "2",
                   3),
       false, kNone},  // a NUL is no digit
  };
  for (const auto& c : cases) {
    uint64_t value = kNone;
    // The size is passed explicitly, so the NUL case hands over all 3 bytes rather than stopping
    // at the NUL.
    EXPECT_EQ(ParseHex(c.text.data(), c.text.size(), &value), c.parsed) << '"' << c.text << '"';
    EXPECT_EQ(value, c.expected) << '"' << c.text << '"';
  }
}

TEST(ParseHexTest, ReadsOnlyTheLengthGiven) {
  uint64_t value = 0;
  // A length of 2 covers "12" only; the 'z' bytes beyond it must not be read, so the result is
  // 0x12.
  EXPECT_TRUE(ParseHex("12zz", 2, &value));
  EXPECT_EQ(value, 0x12u);
}

TEST(ParseHexBytesTest, TwoDigitsAByteHighFirst) {
  uint8_t bytes[4] = {};
  // Four bytes from eight digits, taken in pairs "00", "a5", "FF", "7e", with upper and lower case
  // both accepted.
  ASSERT_TRUE(ParseHexBytes("00a5FF7e", 4, bytes));
  EXPECT_EQ(bytes[0], 0x00);
  EXPECT_EQ(bytes[1], 0xA5);
  EXPECT_EQ(bytes[2], 0xFF);
  EXPECT_EQ(bytes[3], 0x7E);
  // Stops at the size: the rest of the text is no concern of it.
  ASSERT_TRUE(ParseHexBytes("41zz", 1, bytes));
  EXPECT_EQ(bytes[0], 0x41);
  // One byte needs two hex digits: "1" is too short, and a sign or a space is no digit.
  const char* refused[] = {"0g", "g0", "-1", "+1", " 1", "1 ", "1"};
  for (const char* text : refused) {
    EXPECT_FALSE(ParseHexBytes(text, 1, bytes)) << '"' << text << '"';
  }
}

}  // namespace
