/*
 * Drives the application command set against a loopback peer. Queue hands the peer replies to
 * give, StartCapture and Printed bracket the console output, and Sent yields the raw bytes the
 * tool wrote, which DecodeFrames splits into decoded contents. sequenceCounter is global and
 * carries over between tests, so each test that depends on sequence numbers sets it first.
 */
#include "protocol/app_commands.h"

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/loopback.h"
#include "tests/support/replies.h"

namespace {

using AppCommandsTest = LoopbackPeerTest;

TEST_F(AppCommandsTest, FirstModeQueryOnTheWire) {
  // Set here because earlier tests leave the global counter anywhere.
  sequenceCounter = 1;
  Queue(AckReply(1));
  Queue(StatusReply(1, MODE_APPLICATION));
  StartCapture();
  EXPECT_EQ(QueryDeviceMode(tool), MODE_APPLICATION);
  EXPECT_EQ(Printed(),
            "Ack Frame received: ok\r\nStatus lesen... ok\r\n\r\nStatus received..ok\r\n");
  // The frame carries sequence number 1, and the query moves the counter to 2.
  EXPECT_EQ(Sent(), (Bytes{0xFE, 0x00, 0x00, 0x01, 0x05, 0x2D, 0x03, 0x4E, 0x53, 0x02, 0xD3, 0xFD,
                           0x00, 0xFF}));
  EXPECT_EQ(sequenceCounter, 2);
}

TEST_F(AppCommandsTest, SequenceNumbersOfARunFromApplicationMode) {
  sequenceCounter = 1;
  Queue(AckReply(1));
  Queue(StatusReply(1, 1));
  // The acknowledgements mirror the sequence numbers the commands carry: 1 for the query, 0 for
  // the version, 2 for the switch.
  Queue(AckReply(0));
  Queue(AppVersionReply("V1.23"));
  Queue(AckReply(2));
  StartCapture();
  QueryDeviceMode(tool);
  EXPECT_EQ(RequestAppVersion(tool), 0);
  EXPECT_EQ(StartUpdateMode(tool), 0);
  // Called only to end the capture; this test does not check the text.
  Printed();
  const std::vector<Bytes> frames = DecodeFrames(Sent());
  ASSERT_EQ(frames.size(), 3u);
  // Decoded index 2 holds the sequence number, after the two zero bytes.
  EXPECT_EQ(frames[0][2], 1);
  EXPECT_EQ(frames[1], (Bytes{0x00, 0x00, 0x00, 0x05, 0x2D, 0x03, 0x4E, 0x53, 0x09, 0xDA, 0xF7}));
  // The switch carries 2, not 3, because the version request in between took no number.
  EXPECT_EQ(frames[2], (Bytes{0x00, 0x00, 0x02, 0x05, 0x2D, 0x03, 0x4E, 0x53, 0x03, 0x1B, 0x5E}));
  EXPECT_EQ(sequenceCounter, 3);
}

TEST_F(AppCommandsTest, SequenceNumberWrapsAndIsUsedUpByAFailedSend) {
  sequenceCounter = 255;
  // With the endpoint closed, every send fails before any reply is read.
  tool.Close();
  StartCapture();
  EXPECT_EQ(QueryDeviceMode(tool), -1);
  EXPECT_EQ(StartUpdateMode(tool), -1);
  EXPECT_EQ(RequestAppVersion(tool), -1);
  EXPECT_EQ(Printed(), "Socket Write Error\nSocket Write Error\nSocket Write Error\n");
  EXPECT_EQ(sequenceCounter, 1) << "255 and 0 used up, the version took none";
}

TEST_F(AppCommandsTest, ModeQueryReplies) {
  const std::string acked = "Ack Frame received: ok\r\nStatus lesen... ok\r\n";
  struct Case {
    const char* name;
    std::vector<Bytes> replies;
    int mode;
    std::string printed;
  };
  Bytes wrongTag = StatusReply(1, 1);
  wrongTag[6] = 0x03;  // 0x03 instead of 0x04 at decoded index 5
  Bytes badStuffing = StatusReply(1, 1);
  // The expected output stops after "Status lesen... ok", so ReadReply gave no content and the
  // query returned at its n <= 0 check.
  badStuffing[3] = 0xFD;
  badStuffing[4] = 0x07;
  // The cases differ in where the exchange stops: at the acknowledgement ("Read Err"), at the
  // second read (only the acked lines), or at StatusReplyMode ("Status received.." without "ok").
  const Case cases[] = {
      {"mode 0", {AckReply(1), StatusReply(1, 0)}, 0, acked + "\r\nStatus received..ok\r\n"},
      {"mode 7", {AckReply(1), StatusReply(1, 7)}, 7, acked + "\r\nStatus received..ok\r\n"},
      {"mode 255", {AckReply(1), StatusReply(1, 255)}, 255, acked + "\r\nStatus received..ok\r\n"},
      {"refused", {AckReply(1, 0x01)}, -1, "Read Err\n"},
      {"short ack", {{0xFE, 0x00, 0x00, 0x01, 0x02, 0x18, 0xFF}}, -1, "Read Err\n"},
      {"not an ack", {StatusReply(1, 1)}, -1, "Read Err\n"},
      {"wrong tag", {AckReply(1), wrongTag}, -1, acked + "\r\nStatus received.."},
      {"short status",
       {AckReply(1), {0xFE, 0, 0, 1, 6, 0x2D, 4, 0x4E, 0x53, 2, 0xFF}},
       -1,
       acked + "\r\nStatus received.."},
      {"bad stuffing", {AckReply(1), badStuffing}, -1, acked},
      {"empty status", {AckReply(1), {0xFE, 0xFF}}, -1, acked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Bytes& reply : c.replies) Queue(reply);
    StartCapture();
    EXPECT_EQ(QueryDeviceMode(tool), c.mode);
    EXPECT_EQ(Printed(), c.printed);
    // Drains what the tool wrote, so the next case starts with nothing sent.
    Sent();
  }
}

TEST_F(AppCommandsTest, MissingStatusReplyTimesOut) {
  Queue(AckReply(1));
  StartCapture();
  EXPECT_EQ(QueryDeviceMode(tool), -1);
  // No status reply is queued: ReadReply reports "Timeout", and the query still prints its "ok"
  // before returning -1.
  EXPECT_EQ(Printed(), "Ack Frame received: ok\r\nStatus lesen... Timeout\r\nok\r\n");
}

TEST_F(AppCommandsTest, VersionIsPrintedFromTheReply) {
  Queue(AckReply(0));
  Queue(AppVersionReply("V1.23"));
  StartCapture();
  EXPECT_EQ(RequestAppVersion(tool), 0);
  // The CRC bytes of the reply close the dump.
  const std::string printed = Printed();
  // The 16 decoded bytes are 9 head bytes, five characters and 2 check bytes, each dumped as "%2x
  // ".
  const std::string head = "\r\nVersion received: 16\r\n 0  0  0  a 2d  4 4e 53  9 56 31 2e 32 33 ";
  EXPECT_EQ(printed.substr(0, head.size()), head);
  // 17 is the length of "\r\nVersion V1.23\r\n".
  EXPECT_EQ(printed.substr(printed.size() - 17), "\r\nVersion V1.23\r\n");
}

TEST_F(AppCommandsTest, VersionTextIsWhatLiesBeforeTheCheckBytes) {
  struct Case {
    std::string carried;  // the characters the board put in its reply
    std::string text;     // what the console and the caller get
  };
  const Case cases[] = {
      {"", ""},
      {"V", "V"},
      {"V2", "V2"},
      {"V2.1", "V2.1"},
      {"V2.10", "V2.10"},
      // More than the five places: the rest is no part of the version.
      {"V2.10-rc1", "V2.10"},
      // NUL and spaces are characters like any other.
      {std::string("V2\0 ", 4), std::string("V2\0 ", 4)},
  };
  for (const Case& c : cases) {
    Queue(AckReply(0));
    const Bytes reply = AppVersionReplyCarrying(c.carried);
    Queue(reply);
    StartCapture();
    VersionText kept;
    EXPECT_EQ(RequestAppVersion(tool, &kept), 0);
    EXPECT_EQ(std::string(kept.bytes, kept.bytes + kept.length), c.text) << c.carried;
    const std::string printed = Printed();
    std::string shown = c.text;
    // The console shows NUL as a dot, while the kept text holds the byte unchanged.
    for (char& ch : shown) ch = ch == '\0' ? '.' : ch;
    const std::string line = "\r\nVersion " + shown + "\r\n";
    EXPECT_EQ(printed.substr(printed.size() - line.size()), line) << c.carried;
    // The dump still shows every byte, the check bytes included.
    const Bytes content = DecodeFrames(reply)[0];
    std::string dump = "\r\nVersion received: " + std::to_string(content.size()) + "\r\n";
    for (const uint8_t b : content) {
      char field[8];
      std::snprintf(field, sizeof field, "%2x ", b);
      dump += field;
    }
    EXPECT_EQ(printed.substr(0, dump.size()), dump) << c.carried;
  }
}

TEST_F(AppCommandsTest, TextLengthOfAVersionReply) {
  // Decoded length -> characters: 9 bytes of head, the text, 2 check bytes.
  const int cases[][2] = {{-1, 0}, {0, 0},  {9, 0},  {11, 0}, {12, 1},
                          {13, 2}, {16, 5}, {17, 5}, {50, 5}};
  // Here -1 and 11 both leave nothing after the head and check bytes, so they give 0, and 17 or
  // more is capped at 5.
  for (const auto& c : cases) EXPECT_EQ(AppVersionTextLength(c[0]), c[1]) << c[0];
}

TEST_F(AppCommandsTest, ControlBytesOfTheVersionShowAsDots) {
  Queue(AckReply(0));
  Queue(
      AppVersionReply("\x1b"
                      "c\x9b"
                      "1\x07"));
  StartCapture();
  VersionText kept;
  EXPECT_EQ(RequestAppVersion(tool, &kept), 0);
  const std::string printed = Printed();
  EXPECT_EQ(printed.substr(printed.size() - 17), "\r\nVersion .c.1.\r\n");
  // Only the console sees dots: the caller gets the bytes the board sent.
  EXPECT_EQ(std::string(kept.bytes, kept.bytes + kept.length),
            "\x1b"
            "c\x9b"
            "1\x07");
}

TEST_F(AppCommandsTest, RefusedVersionAndSwitchPrintNothingOfTheirOwn) {
  // Status 0x01 in an acknowledgement is a refusal, which IsAcknowledgement rejects.
  Queue(AckReply(0, 0x01));
  Queue(AckReply(2, 0x01));
  StartCapture();
  EXPECT_EQ(RequestAppVersion(tool), -1);
  EXPECT_EQ(StartUpdateMode(tool), -1);
  // Neither call prints after a refused acknowledgement; the only line is the one the switch
  // prints once its send succeeds.
  EXPECT_EQ(Printed(), "Write Update Command ok\n");
}

TEST_F(AppCommandsTest, AcknowledgedSwitch) {
  // Set so the command carries 2, the sequence number of the queued acknowledgement.
  sequenceCounter = 2;
  Queue(AckReply(2));
  StartCapture();
  EXPECT_EQ(StartUpdateMode(tool), 0);
  const std::string printed = Printed();
  // 8 is the decoded length of an acknowledgement: 4 head bytes, type, status and 2 check bytes.
  const std::string head = "Write Update Command ok\nAck Frame received: 8\r\n 0  0  2  2 18  0 ";
  EXPECT_EQ(printed.substr(0, head.size()), head);
  EXPECT_EQ(DecodeFrames(Sent()).size(), 1u);
}

}  // namespace
