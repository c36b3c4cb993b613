/*
 * Checks PutEscaped by writing each case to a temporary file and reading it back, and checks that
 * escaping the output again leaves it unchanged.
 */
#include "many/escaped_text.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/testutil.h"

namespace {

// Returns what PutEscaped wrote for text, or an empty string when no temporary file could be made
// (the EXPECT_NE then fails the test).
std::string Put(const std::string& text) {
  FILE* out = std::tmpfile();
  EXPECT_NE(out, nullptr);
  if (out == nullptr) return "";
  PutEscaped(out, text.c_str());
  std::string written = StreamText(out);
  std::fclose(out);
  return written;
}

TEST(EscapedTextTest, BytesOutsidePrintableAsciiAsHex) {
  const struct {
    std::string text;
    std::string shown;
  } kCases[] = {
      {"", ""},
      {" 127.0.0.1:7000 ~", " 127.0.0.1:7000 ~"},
      {"C:\\trays\\\"a\".txt", "C:\\trays\\\"a\".txt"},
      {std::string("\xEF\xBB\xBF") + "127.0.0.1", "\\xEF\\xBB\\xBF127.0.0.1"},
      {"1\v2\t3\r\n", "1\\x0B2\\x093\\x0D\\x0A"},
      {"\x1b[2J\x7f\x80\xff", "\\x1B[2J\\x7F\\x80\\xFF"},
      {"\x01", "\\x01"},
  };
  for (const auto& c : kCases) {
    // Tags each check with the expected form, so a failing case can be told apart.
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(Put(c.text), c.shown);
    // Escaped once more, the text stays as it is.
    EXPECT_EQ(Put(c.shown), c.shown);
  }
}

}  // namespace
