// What a recorded board did, read from a capture: each connection the
// board accepted, in order, with the tool's requests, the board's answers
// and their delays, and how the connection ended. The tool's side of a
// capture taken anywhere (tcpflash --trace, tcpdump, Wireshark) is put back
// together by sequence number, retransmissions and segments out of order
// included.
#ifndef TCPFLASH_SIM_REPLAY_CAPTURE_H_
#define TCPFLASH_SIM_REPLAY_CAPTURE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/device_peer.h"

// The name of a request as the replay's log spells it: "mode-query",
// "app-version", "switch", "loader-version", "reset-flashdata", "data",
// "set-offset", "start-flash", "state", "reset", "close" or "unknown".
const char* RequestName(const DeviceRequest& request);

// Bytes the board sent, delayMicroseconds after the request they answer
// (or, before any request, after the connection was made).
struct RecordedReply {
  long long delayMicroseconds = 0;
  std::vector<uint8_t> bytes;
};

struct RecordedRequest {
  const char* name = "unknown";
  std::vector<RecordedReply> replies;
};

enum class BoardEnd {
  kClose,    // the board closed the connection (FIN) first
  kReset,    // the board reset it (RST)
  kSilence,  // the tool ended it: the board only fell silent
};

struct RecordedConnection {
  int number = 0;                      // 1 for the first
  std::vector<RecordedReply> opening;  // sent before any request
  std::vector<RecordedRequest> requests;
  BoardEnd end = BoardEnd::kSilence;
  // With kClose or kReset: after how many requests the board ended it (0:
  // before any) and how long after the last of them.
  int endAfterRequests = 0;
  long long endDelayMicroseconds = 0;
  // Connection attempts the board refused (or never answered) between the
  // end of the connection before and this one; the replay refuses
  // connections for refuseMicroseconds from that end (half way from the
  // last refused attempt to this connection), then listens again.
  int refusedBefore = 0;
  long long refuseMicroseconds = 0;
  // The board answered none of those attempts (not even with a reset): the
  // replay drops connection requests for that time instead.
  bool droppedBefore = false;
};

struct RecordedBoard {
  uint8_t ip[4] = {};
  int port = 0;
  std::vector<RecordedConnection> connections;
  // Connection attempts after the last connection that the board never
  // answered (a board that never came back), and when the last of them came,
  // from that connection's end. The replay drops connection requests until
  // the tool gives up on that attempt.
  int droppedAfter = 0;
  long long lastDroppedMicroseconds = 0;
};

// Reads the capture at path and the board in it: the address and port
// boardText ("ADDRESS:PORT") names, or when it is null the side that
// accepted the connections (the destination of most SYNs). Returns 0 with
// *board filled in; -1 with *error saying why: the file cannot be read or
// is no capture, boardText is no address and port, or no connection to the
// board is in the capture.
int ReadRecordedBoard(const char* path, const char* boardText, RecordedBoard* board,
                      std::string* error);

#endif  // TCPFLASH_SIM_REPLAY_CAPTURE_H_
