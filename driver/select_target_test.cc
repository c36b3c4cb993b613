/*
 * Checks SelectTarget against a table of command lines and typed input. Each case runs through
 * Select, which feeds the typed text from a temporary file and captures everything printed on
 * stdout. The case then compares the returned status and the printed text, and compares address
 * and port only for cases that return 0, since a refusal or an end of input leaves them as the
 * refused path left them.
 */
#include "driver/select_target.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/testutil.h"

namespace {

// What one SelectTarget call gave back: its return value, the address and port it wrote, and all
// it printed on stdout.
struct Selection {
  int result;
  std::string address;
  int port;
  std::string printed;
};

// Runs SelectTarget on args (program name first) with typed as the input.
Selection Select(const std::vector<std::string>& args, const std::string& typed) {
  CommandLine line(args[0].c_str(), std::vector<std::string>(args.begin() + 1, args.end()));
  FILE* input = TempFileWith(typed);
  EXPECT_NE(input, nullptr);
  // Without an input file the expectation above has already failed, and -99 as result and port
  // matches no case, so the table check fails too instead of running on a null stream.
  if (input == nullptr) return Selection{-99, "", -99, ""};
  char address[ADDRESS_TEXT_SIZE] = "";
  // SelectTarget always sets the port to its default first, so -7 can never come back from it; a
  // case that saw it would show the port untouched.
  int port = -7;
  // Capture starts just before the call, so printed holds only the prompts and messages of
  // SelectTarget.
  testing::internal::CaptureStdout();
  const int result = SelectTarget(line.argc(), line.argv(), input, address, &port);
  Selection s{result, address, port, testing::internal::GetCapturedStdout()};
  std::fclose(input);
  return s;
}

TEST(SelectTargetTest, Table) {
  const std::string prompt = "IP Adresse: ";
  struct Case {
    std::vector<std::string> args;
    std::string typed;
    int result;
    std::string address;
    int port;
    std::string printed;
  };
  // Worked through the first case: 10.1 has 4 characters and 10.0.1 has 6, so each brings the
  // prompt back; 7 has 1 character and is taken, so the prompt shows three times. The same count
  // holds in the 1234 abcde case, where input then ends.
  const Case cases[] = {
      // Words of 4 to 6 characters bring the prompt back.
      {{"t"}, "10.1\n10.0.1 7\n", 0, "7", 6666, prompt + prompt + prompt},
      {{"t"}, "  1.2.3.4\n", 0, "1.2.3.4", 6666, prompt},
      {{"t", "a", "b", "c"}, "127.0.0.1", 0, "127.0.0.1", 6666, prompt},
      {{"t", "abcd"}, "", 0, "abcd", 6666, ""},
      {{"t", "17"}, "", 0, "17", 6666, ""},
      {{"t", "1.2.3.4", "7001"}, "", 0, "1.2.3.4", 7001, ""},
      {{"t", "1.2.3.4", "65535"}, "", 0, "1.2.3.4", 65535, ""},
      // A port that is no port is refused, not connected to some other port.
      {{"t", "1.2.3.4", "abc"}, "", 1, "", 0, "Invalid port abc: a port is 1 to 65535\n"},
      {{"t", "1.2.3.4", "72202"}, "", 1, "", 0, "Invalid port 72202: a port is 1 to 65535\n"},
      {{"t", "1.2.3.4", "6666x"}, "", 1, "", 0, "Invalid port 6666x: a port is 1 to 65535\n"},
      {{"t", "1.2.3.4", "123456789012345678901234"},
       "",
       1,
       "",
       0,
       "Invalid port 12345678901234567890...: a port is 1 to 65535\n"},
      {{"t", "12345678901234567890"}, "", 0, "12345678901234567890", 6666, ""},
      // Too long for the endpoint: refused before anything touches the network.
      {{"t", "123456789012345678901"},
       "",
       1,
       "",
       6666,
       "Address too long: at most 20 characters\n"},
      {{"t"},
       std::string(300, 'x') + " 127.0.0.1\n",
       0,
       "127.0.0.1",
       6666,
       prompt + "Address too long: at most 20 characters\n" + prompt},
      // End of input: an orderly stop instead of an endless prompt.
      {{"t"}, "", 2, "", 6666, prompt + "\nNo address entered: end of input\n"},
      {{"t"},
       "1234 abcde\n",
       2,
       "abcde",
       6666,
       prompt + prompt + prompt + "\nNo address entered: end of input\n"},
  };
  for (const Case& c : cases) {
    const Selection s = Select(c.args, c.typed);
    // Names a failing case by its address argument, or by its first 20 typed characters when it
    // has no arguments.
    SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : c.typed.substr(0, 20));
    EXPECT_EQ(s.result, c.result);
    // Address and port are compared only on success; the refusals leave them in no set state.
    if (c.result == 0) {
      EXPECT_EQ(s.address, c.address);
      EXPECT_EQ(s.port, c.port);
    }
    EXPECT_EQ(s.printed, c.printed);
  }
}

}  // namespace
