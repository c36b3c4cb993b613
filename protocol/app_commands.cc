/*
 * Sends the application firmware's commands over a TcpEndpoint and reads what comes back. Each
 * request goes through SendCommand, which takes a sequence number from the global sequenceCounter,
 * builds the frame with BuildCommandFrame and sends it. ReadReply then collects the
 * acknowledgement and, for the mode query and the version request, a second reply. StatusReplyMode
 * and AppVersionTextLength pick values out of those decoded replies, and progress lines go to
 * stdout.
 */
#include "protocol/app_commands.h"

#include <cstdio>
#include <cstring>

#include "frame/frame_codec.h"
#include "net/tcp_endpoint.h"
#include "protocol/reply.h"

// The uint8_t post-increment wraps 255 to 0, so 0 is handed out too: starting at 255, two counted
// commands use 255 and 0 and leave 1.
uint8_t sequenceCounter = 1;

namespace {

// Builds and sends one command frame; counted commands use up a sequence
// number even when the send fails. Returns 0, or -1 after
// "Socket Write Error\n".
int SendCommand(TcpEndpoint& endpoint, uint8_t command) {
  uint8_t seq = 0;
  // The version command always carries 0 and leaves the counter where it is.
  if (command != APP_VERSION) seq = sequenceCounter++;
  uint8_t frame[COMMAND_FRAME_MAX_RAW];
  const int len = BuildCommandFrame(command, seq, frame);
  if (endpoint.Send(frame, len) != 0) {
    std::printf("Socket Write Error\n");
    return -1;
  }
  return 0;
}

}  // namespace

int BuildCommandFrame(uint8_t command, uint8_t seq, uint8_t* frame) {
  // Zeroing leaves the two leading content bytes at 0, which ParseRequest on the device side
  // requires.
  std::memset(frame, 0, COMMAND_FRAME_SIZE);
  frame[0] = FRAME_START;
  uint8_t* content = frame + 1;
  content[APP_SEQUENCE_AT] = seq;
  content[APP_LENGTH_AT] = APP_COMMAND_LENGTH;
  std::memcpy(content + APP_TAG_AT, APP_COMMAND_TAG, APP_TAG_SIZE);
  content[APP_COMMAND_AT] = command;
  frame[COMMAND_FRAME_SIZE - 1] = FRAME_END;
  AppendCrc(frame, COMMAND_FRAME_SIZE);
  // Escaping runs last because the CRC covers the plain frame; stuffing can make the returned
  // length exceed COMMAND_FRAME_SIZE.
  return EscapeFrame(frame, COMMAND_FRAME_SIZE);
}

int StatusReplyMode(const uint8_t* reply, int n) {
  // Short replies are turned away before any fixed index is read.
  if (n < STATUS_MIN_LENGTH) return -1;
  if (std::memcmp(reply + APP_TAG_AT, APP_REPLY_TAG, APP_TAG_SIZE) != 0 ||
      reply[APP_COMMAND_AT] != APP_QUERY_MODE) {
    return -1;
  }
  // A raw byte is 0 to 255, so -1 stays free to mean "no status reply".
  return reply[STATUS_MODE_AT];
}

int QueryDeviceMode(TcpEndpoint& endpoint) {
  if (SendCommand(endpoint, APP_QUERY_MODE) != 0) return -1;
  uint8_t reply[REPLY_BUFFER_SIZE];
  int n = ReadReply(endpoint, reply);
  // The status reply is read only after an acknowledgement; a refusal prints "Read Err" and
  // nothing further is read.
  if (!IsAcknowledgement(reply, n)) {
    std::printf("Read Err\n");
    return -1;
  }
  std::printf("Ack Frame received: ok\r\n");
  std::printf("Status lesen... ");
  n = ReadReply(endpoint, reply);
  // "ok" is printed before n is checked, so it appears even after a timed-out read.
  std::printf("ok\r\n");
  if (n <= 0) return -1;
  std::printf("\r\nStatus received..");
  const int mode = StatusReplyMode(reply, n);
  if (mode < 0) return -1;
  std::printf("ok\r\n");
  return mode;
}

int AppVersionTextLength(int n) {
  // A short reply's check bytes stand where later characters would: they
  // are no part of the text.
  const int carried = n - APP_CHECK_BYTES - APP_VERSION_TEXT_AT;
  // With 9 head bytes and 2 check bytes, n = 13 gives 13 - 2 - 9 = 2 characters; n = 50 is capped
  // at APP_VERSION_CHARS.
  if (carried < 0) return 0;
  return carried < APP_VERSION_CHARS ? carried : APP_VERSION_CHARS;
}

int RequestAppVersion(TcpEndpoint& endpoint, VersionText* version) {
  if (SendCommand(endpoint, APP_VERSION) != 0) return -1;
  uint8_t reply[REPLY_BUFFER_SIZE];
  int n = ReadReply(endpoint, reply);
  if (!IsAcknowledgement(reply, n)) return -1;
  n = ReadReply(endpoint, reply);
  if (n <= 0) return -1;
  std::printf("\r\nVersion received: %d\r\n", n);
  // The dump covers all n bytes, the check bytes included.
  PrintHexBytes(reply, n);
  // A short reply shows only the version characters it carried.
  std::printf("\r\nVersion ");
  const int shown = AppVersionTextLength(n);
  PrintVersionText(reply + APP_VERSION_TEXT_AT, shown);
  std::printf("\r\n");
  KeepVersionText(reply + APP_VERSION_TEXT_AT, shown, version);
  return 0;
}

int StartUpdateMode(TcpEndpoint& endpoint) {
  if (SendCommand(endpoint, APP_START_UPDATE) != 0) return -1;
  // Printed once the send succeeds, before the acknowledgement is known, so a refused switch still
  // shows it.
  std::printf("Write Update Command ok\n");
  uint8_t reply[REPLY_BUFFER_SIZE];
  const int n = ReadReply(endpoint, reply);
  if (!IsAcknowledgement(reply, n)) return -1;
  std::printf("Ack Frame received: %d\r\n", n);
  PrintHexBytes(reply, n);
  return 0;
}
