#include "sim/replay_capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "protocol/app_commands.h"
#include "protocol/loader_commands.h"
#include "tests/support/testutil.h"
#include "trace/pcapng_writer.h"
#include "trace/tcp_segment.h"

namespace {

// Each stream's first sequence number: a packet's sequence is ISN + isnShift + offset, so offset 0
// is the SYN and data starts at offset 1. A distinct isnShift lets a later SYN on a reused port
// start a new connection, since its sequence + 1 differs from the open flow's base.
constexpr uint32_t kToolIsn = 5000;
constexpr uint32_t kBoardIsn = 90000;

// The frame as BuildCommandFrame lays it out, cut to the length it returns.
Bytes AppFrame(uint8_t command) {
  uint8_t frame[COMMAND_FRAME_MAX_RAW];
  const int n = BuildCommandFrame(command, 1, frame);
  return Bytes(frame, frame + n);
}

// A loader frame with no payload, written out byte by byte.
Bytes LoaderFrame(uint8_t command) {
  // length 00 01, the command: no payload
  return Bytes{FRAME_START, 0x00, 0x01, command, FRAME_END};
}

// A capture under construction: packets between the tool (10.0.0.2:toolPort)
// and the board (10.0.0.9:6666), each with its time and its sequence
// numbers given as offsets into the two streams.
class Capture {
 public:
  explicit Capture(bool pcapng) : pcapng_(pcapng) {}

  // The acknowledgement is fixed at the other side's ISN + 1. The reader's reassembly uses only
  // sequence numbers, flags and payloads, so the acknowledgement never needs to track the stream.
  void Packet(bool fromTool, int toolPort, long long us, uint8_t flags, uint32_t offset,
              const Bytes& payload = {}, uint32_t isnShift = 0) {
    SegmentHeader h;
    const uint8_t tool[4] = {10, 0, 0, 2};
    const uint8_t board[4] = {10, 0, 0, 9};
    for (int i = 0; i < 4; ++i) {
      h.sourceIp[i] = fromTool ? tool[i] : board[i];
      h.destinationIp[i] = fromTool ? board[i] : tool[i];
    }
    h.sourcePort = fromTool ? toolPort : 6666;
    h.destinationPort = fromTool ? 6666 : toolPort;
    const uint32_t own = (fromTool ? kToolIsn : kBoardIsn) + isnShift;
    const uint32_t other = (fromTool ? kBoardIsn : kToolIsn) + isnShift;
    h.sequence = own + offset;
    h.acknowledgement = other + 1;
    h.flags = flags;
    Bytes packet(SEGMENT_HEADERS_SIZE + payload.size());
    BuildSegment(h, payload.data(), static_cast<int>(payload.size()), packet.data());
    packets_.push_back({us, packet});
  }

  // Handshake on toolPort at us.
  void Connect(int toolPort, long long us, uint32_t isnShift = 0) {
    // SYN at us, SYN-ACK at us + 10, ACK at us + 20 with offset 1 because the SYN takes one
    // sequence number. The SYN-ACK time is what opening replies are timed from.
    Packet(true, toolPort, us, TCP_SYN, 0, {}, isnShift);
    Packet(false, toolPort, us + 10, TCP_SYN | TCP_ACK, 0, {}, isnShift);
    Packet(true, toolPort, us + 20, TCP_ACK, 1, {}, isnShift);
  }

  // Writes the capture to a file and returns its path.
  std::string Write(const char* name) {
    std::string path = ::testing::TempDir() + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (pcapng_) {
      auto writer = std::make_unique<PcapngWriter>(f, nullptr, nullptr);
      writer->Begin("test", nullptr, nullptr);
      for (const auto& p : packets_) {
        writer->WritePacket(p.first, p.second.data(), static_cast<int>(p.second.size()));
      }
    } else {
      // Classic pcap, big-endian, Ethernet: as another machine's tcpdump.
      Bytes file;
      const auto put32 = [&](uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) file.push_back(static_cast<uint8_t>((v >> s) & 0xFF));
      };
      // Classic pcap global header, big-endian: magic, version 2.4, zone and accuracy 0, snapshot
      // length 262144, link type 1 (Ethernet).
      put32(0xA1B2C3D4);
      file.insert(file.end(), {0, 2, 0, 4});
      put32(0);
      put32(0);
      put32(262144);
      put32(1);
      for (const auto& p : packets_) {
        // Per-record header: seconds, microseconds, then captured and original length, each 14
        // bytes longer for the Ethernet header that follows.
        put32(static_cast<uint32_t>(p.first / 1000000));
        put32(static_cast<uint32_t>(p.first % 1000000));
        put32(static_cast<uint32_t>(p.second.size() + 14));
        put32(static_cast<uint32_t>(p.second.size() + 14));
        // Twelve filler bytes for the two MAC addresses, then EtherType 0x0800 for IPv4.
        file.insert(file.end(), 12, 0x02);
        file.insert(file.end(), {0x08, 0x00});
        file.insert(file.end(), p.second.begin(), p.second.end());
      }
      std::fwrite(file.data(), 1, file.size(), f);
    }
    std::fclose(f);
    return path;
  }

 private:
  bool pcapng_;
  std::vector<std::pair<long long, Bytes>> packets_;
};

struct Loaded {
  int result;
  std::string error;
  RecordedBoard board;
};

// Deletes the file whatever the result, so a failing test leaves no capture behind.
Loaded Load(const std::string& path, const char* boardText = nullptr) {
  Loaded l;
  l.result = ReadRecordedBoard(path.c_str(), boardText, &l.board, &l.error);
  std::remove(path.c_str());
  return l;
}

TEST(ReadRecordedBoard, RequestsRepliesDelaysAndTheBoardsClose) {
  Capture c(true);
  c.Connect(40000, 1000000);
  const Bytes query = AppFrame(APP_QUERY_MODE);
  const Bytes version = AppFrame(APP_VERSION);
  const auto q = static_cast<uint32_t>(query.size());
  c.Packet(true, 40000, 1000100, TCP_PSH | TCP_ACK, 1, query);
  // 1000 µs after the query; the second piece at offset 4 directly follows these three bytes, 1500
  // µs after the query.
  c.Packet(false, 40000, 1001100, TCP_PSH | TCP_ACK, 1, {0xFE, 0, 0});
  c.Packet(false, 40000, 1001600, TCP_PSH | TCP_ACK, 4, {1, 0xFF});
  c.Packet(true, 40000, 1002000, TCP_PSH | TCP_ACK, 1 + q, version);
  // The board's FIN at offset 6 (1 + 5 reply bytes) comes 7000 µs after the second request and
  // before the tool's FIN, so the close is the board's.
  c.Packet(false, 40000, 1009000, TCP_FIN | TCP_ACK, 6);
  c.Packet(true, 40000, 1009100, TCP_FIN | TCP_ACK, 1 + q + static_cast<uint32_t>(version.size()));
  const Loaded l = Load(c.Write("replay_close.pcapng"));
  ASSERT_EQ(l.result, 0) << l.error;
  EXPECT_EQ(l.board.port, 6666);
  EXPECT_EQ(l.board.ip[3], 9);
  ASSERT_EQ(l.board.connections.size(), 1u);
  const RecordedConnection& conn = l.board.connections[0];
  ASSERT_EQ(conn.requests.size(), 2u);
  EXPECT_STREQ(conn.requests[0].name, "mode-query");
  EXPECT_STREQ(conn.requests[1].name, "app-version");
  ASSERT_EQ(conn.requests[0].replies.size(), 2u);
  EXPECT_EQ(conn.requests[0].replies[0].delayMicroseconds, 1000);
  EXPECT_EQ(conn.requests[0].replies[0].bytes, (Bytes{0xFE, 0, 0}));
  EXPECT_EQ(conn.requests[0].replies[1].delayMicroseconds, 1500);
  EXPECT_TRUE(conn.requests[1].replies.empty());
  EXPECT_EQ(conn.end, BoardEnd::kClose);
  EXPECT_EQ(conn.endAfterRequests, 2);
  EXPECT_EQ(conn.endDelayMicroseconds, 7000);
}

TEST(ReadRecordedBoard, RetransmittedAndReorderedSegmentsOfATcpdumpCapture) {
  Capture c(false);
  c.Connect(40001, 2000000);
  const Bytes state = LoaderFrame(LOADER_DEVICE_STATE);
  const Bytes close = LoaderFrame(LOADER_CLOSE);
  Bytes both = state;
  both.insert(both.end(), close.begin(), close.end());
  const Bytes first(both.begin(), both.begin() + 3);
  const Bytes rest(both.begin() + 3, both.end());
  // The second piece arrives first, then the first twice.
  c.Packet(true, 40001, 2000100, TCP_PSH | TCP_ACK, 4, rest);
  c.Packet(true, 40001, 2000200, TCP_PSH | TCP_ACK, 1, first);
  c.Packet(true, 40001, 2000300, TCP_PSH | TCP_ACK, 1, first);
  // The reply, its last byte first, and a retransmission of all of it.
  c.Packet(false, 40001, 2000400, TCP_PSH | TCP_ACK, 5, {0xFF});
  c.Packet(false, 40001, 2000500, TCP_PSH | TCP_ACK, 1, {0xFE, 0, 2, 6});
  c.Packet(false, 40001, 2000600, TCP_PSH | TCP_ACK, 1, {0xFE, 0, 2, 6, 0xFF});
  // The tool ends; the board's FIN follows.
  c.Packet(true, 40001, 2000700, TCP_FIN | TCP_ACK, 1 + static_cast<uint32_t>(both.size()));
  c.Packet(false, 40001, 2000800, TCP_FIN | TCP_ACK, 6);
  const Loaded l = Load(c.Write("replay_tcpdump.pcap"));
  ASSERT_EQ(l.result, 0) << l.error;
  ASSERT_EQ(l.board.connections.size(), 1u);
  const RecordedConnection& conn = l.board.connections[0];
  ASSERT_EQ(conn.requests.size(), 2u);
  EXPECT_STREQ(conn.requests[0].name, "state");
  EXPECT_STREQ(conn.requests[1].name, "close");
  // Both requests were whole at 2000200; the reply was whole at 2000500.
  ASSERT_EQ(conn.requests[1].replies.size(), 1u);
  EXPECT_EQ(conn.requests[1].replies[0].bytes, (Bytes{0xFE, 0, 2, 6, 0xFF}));
  EXPECT_EQ(conn.requests[1].replies[0].delayMicroseconds, 300);
  EXPECT_EQ(conn.end, BoardEnd::kSilence) << "the tool ended it first";
}

TEST(ReadRecordedBoard, RefusedAttemptsAreNoConnectionsAndResetsAreKept) {
  Capture c(true);
  c.Connect(40002, 1000);
  // A request the board answers with RST 500 µs later: kReset after one request.
  c.Packet(true, 40002, 2000, TCP_PSH | TCP_ACK, 1, LoaderFrame(LOADER_DEVICE_RESET));
  c.Packet(false, 40002, 2500, TCP_RST | TCP_ACK, 1);
  // Refused: a SYN answered by a reset, and one not answered at all.
  c.Packet(true, 40003, 3000, TCP_SYN, 0, {}, 7);
  // A reset before any SYN-ACK marks the attempt as refused and makes no connection. The
  // unanswered SYN at 4000 makes no connection either.
  c.Packet(false, 40003, 3010, TCP_RST | TCP_ACK, 0, {}, 7);
  c.Packet(true, 40004, 4000, TCP_SYN, 0, {}, 8);
  // The same port once more, a new connection.
  c.Connect(40002, 5000, 9);
  c.Packet(false, 40002, 5100, TCP_PSH | TCP_ACK, 1, {0xFE, 1, 0xFF}, 9);
  const Loaded l = Load(c.Write("replay_reset.pcapng"));
  ASSERT_EQ(l.result, 0) << l.error;
  ASSERT_EQ(l.board.connections.size(), 2u);
  EXPECT_EQ(l.board.connections[0].end, BoardEnd::kReset);
  EXPECT_EQ(l.board.connections[0].endAfterRequests, 1);
  EXPECT_EQ(l.board.connections[0].endDelayMicroseconds, 500);
  EXPECT_EQ(l.board.connections[1].number, 2);
  ASSERT_EQ(l.board.connections[1].opening.size(), 1u) << "sent before any request";
  EXPECT_EQ(l.board.connections[1].opening[0].delayMicroseconds, 90);
  EXPECT_EQ(l.board.connections[1].end, BoardEnd::kSilence);
  // Between the two the board refused twice: the replay refuses from the
  // first one's end (2500) to half way from the last refusal to the second
  // connection (4500).
  EXPECT_EQ(l.board.connections[0].refusedBefore, 0);
  EXPECT_EQ(l.board.connections[1].refusedBefore, 2);
  // The refusal lasts from the first connection's last packet (the RST at 2500) to 4000 + (5000 −
  // 4000) / 2 = 4500.
  EXPECT_EQ(l.board.connections[1].refuseMicroseconds, 2000);
  // droppedBefore needs every attempt between the connections to be unanswered; here one of the
  // two was.
  EXPECT_FALSE(l.board.connections[1].droppedBefore) << "one of them was refused";
  EXPECT_EQ(l.board.droppedAfter, 0);
}

TEST(ReadRecordedBoard, AttemptsNeverAnsweredAreToldFromRefusedOnes) {
  // What comes after the last connection, and whether the replay drops
  // requests there: attempts never answered (one repeated, as a system
  // retries a SYN) and attempts refused.
  struct Case {
    const char* name;
    bool refuseBetween;
    bool refuseAfter;
    bool droppedBefore;
    int droppedAfter;
  };
  const Case cases[] = {
      {"dropped throughout", false, false, true, 2},
      {"refused between, dropped after", true, false, false, 2},
      {"dropped between, refused after", false, true, true, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Capture c(true);
    c.Connect(40002, 1000);
    c.Packet(false, 40002, 2000, TCP_FIN | TCP_ACK, 1);
    c.Packet(true, 40003, 3000, TCP_SYN, 0, {}, 7);
    if (k.refuseBetween) c.Packet(false, 40003, 3010, TCP_RST | TCP_ACK, 0, {}, 7);
    c.Connect(40004, 5000, 8);
    c.Packet(false, 40004, 6000, TCP_FIN | TCP_ACK, 1, {}, 8);
    for (int i = 0; i < 2; ++i) {
      const int port = 40005 + i;
      const long long at = 7000 + 1000LL * i;
      c.Packet(true, port, at, TCP_SYN, 0, {}, 9 + i);
      if (k.refuseAfter) {
        c.Packet(false, port, at + 10, TCP_RST | TCP_ACK, 0, {}, 9 + i);
      } else {
        // The repeated SYN has the same sequence number, so it joins the open attempt rather than
        // counting as a second one. Two attempts are counted, not four.
        c.Packet(true, port, at + 500, TCP_SYN, 0, {}, 9 + i);
      }
    }
    const Loaded l = Load(c.Write("replay_dropped.pcapng"));
    ASSERT_EQ(l.result, 0) << l.error;
    ASSERT_EQ(l.board.connections.size(), 2u);
    EXPECT_EQ(l.board.connections[1].refusedBefore, 1);
    EXPECT_EQ(l.board.connections[1].droppedBefore, k.droppedBefore);
    EXPECT_EQ(l.board.droppedAfter, k.droppedAfter);
    // The last attempt came 2000 after the second connection's end.
    if (k.droppedAfter > 0) {
      // The last attempt's first packet is at 8000, and the second connection's last packet, its
      // FIN, is at 6000.
      EXPECT_EQ(l.board.lastDroppedMicroseconds, 2000);
    }
  }
}

TEST(ReadRecordedBoard, CapturesWithoutTheBoardAreRefused) {
  {
    // No handshake: the board must be named.
    Capture c(true);
    // No SYN anywhere, so no side can be picked as the board without --replay-board.
    c.Packet(true, 40005, 1000, TCP_PSH | TCP_ACK, 1, LoaderFrame(LOADER_CLOSE));
    const std::string path = c.Write("replay_nosyn.pcapng");
    Loaded l = Load(path);
    EXPECT_EQ(l.result, -1);
    EXPECT_NE(l.error.find("--replay-board"), std::string::npos) << l.error;
    Capture again(true);
    again.Packet(true, 40005, 1000, TCP_PSH | TCP_ACK, 1, LoaderFrame(LOADER_CLOSE));
    // With the board named, the data packet alone opens a flow whose stream starts at its own
    // sequence number. Its decoded request makes it a connection even though the board never
    // answered.
    l = Load(again.Write("replay_nosyn2.pcapng"), "10.0.0.9:6666");
    ASSERT_EQ(l.result, 0) << l.error;
    ASSERT_EQ(l.board.connections.size(), 1u);
    EXPECT_STREQ(l.board.connections[0].requests[0].name, "close");
  }
  const struct {
    const char* name;
    const char* board;
    const char* says;
  } cases[] = {
      {"another board", "10.0.0.2:6666", "no connection to the board 10.0.0.2:6666"},
      {"no port", "10.0.0.9", "ADDRESS:PORT"},
      {"no address", "board:6666", "ADDRESS:PORT"},
      {"port 0", "10.0.0.9:0", "ADDRESS:PORT"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Capture c(true);
    c.Connect(40006, 1000);
    const Loaded l = Load(c.Write("replay_other.pcapng"), k.board);
    EXPECT_EQ(l.result, -1);
    EXPECT_NE(l.error.find(k.says), std::string::npos) << l.error;
  }
  const std::string junk = ::testing::TempDir() + "replay_junk.pcapng";
  FILE* f = std::fopen(junk.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("not a capture at all", f);
  std::fclose(f);
  const Loaded l = Load(junk);
  EXPECT_EQ(l.result, -1);
  // The text comes from the capture reader's error, appended after the path.
  EXPECT_NE(l.error.find("not a capture"), std::string::npos) << l.error;
  // A file that cannot be opened fails with "cannot read".
  EXPECT_EQ(Load(::testing::TempDir() + "replay_missing.pcapng").result, -1);
}

}  // namespace
