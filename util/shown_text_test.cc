/*
 * Checks both overloads of WriteShownText by writing into a temporary file, reading it back with
 * StreamText and comparing with the expected escaped text.
 */
#include "util/shown_text.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/testutil.h"

namespace {

std::string Shown(const std::string& text) {
  FILE* file = std::tmpfile();
  WriteShownText(file, text.data(), text.size());
  std::string shown = StreamText(file);
  std::fclose(file);
  return shown;
}

TEST(ShownTextTest, EveryByteOutsidePrintableAsciiBecomesVisible) {
  const struct {
    std::string text;
    std::string shown;
  } kCases[] = {
      {"", ""},
      {" 127.0.0.1:~\"\\", " 127.0.0.1:~\"\\"},
      {"\xEF\xBB\xBF"
       "127.0.0.1",
       "\\xEF\\xBB\\xBF127.0.0.1"},
      {"66\v66", "66\\x0B66"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\x1F\x7F\x80\xFF", "\\x1F\\x7F\\x80\\xFF"},
      {"fw\xC3\xA4.bin", "fw\\xC3\\xA4.bin"},
      // Longer than one piece of the output.
      {std::string(300, '\x01') + "x",
       [] {
         std::string shown;
         // 300 escapes of four bytes each make 1200 bytes, several flushes of the 256-byte buffer.
         for (int i = 0; i < 300; ++i) shown += "\\x01";
         return shown + "x";
       }()},
  };
  for (const auto& c : kCases) EXPECT_EQ(Shown(c.text), c.shown);
}

TEST(ShownTextTest, ZeroTerminatedTextEndsAtItsZero) {
  FILE* file = std::tmpfile();
  // The tab becomes \x09 and the literal's terminating zero ends the text, so nothing past ".bin"
  // is written.
  WriteShownText(file, "\t.bin");
  EXPECT_EQ(StreamText(file), "\\x09.bin");
  std::fclose(file);
}

}  // namespace
