/*
 * Drives TcpTrace through whole connections and reads the capture back from a temporary file. Each
 * packet's direction, flags, sequence and acknowledgement numbers, payload and time are checked.
 * FakeClock moves on 10 microseconds per call, so each packet gets a later time, and a test can
 * jump past the hold limit by moving fakeNow. ReadBack decodes each packet again and confirms that
 * its checksums were filled in before it reached the file. The fixture makes the file, then a
 * writer whose section has begun, then the trace, in the order TcpTrace needs.
 */
#include "trace/tcp_trace.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/testutil.h"
#include "trace/capture_reader.h"
#include "trace/tcp_packet.h"

namespace {

// Shared by all tests and never reset, so times only grow; the tests compare times with each other
// and never with fixed values.
long long fakeNow = 0;
long long FakeClock() { return fakeNow += 10; }

struct Seen {
  long long microseconds;
  std::string from;  // "tool" or "board"
  uint8_t flags;
  uint32_t sequence;
  uint32_t acknowledgement;
  Bytes payload;
};

EndpointAddress Address(uint8_t last, int port) {
  EndpointAddress a;
  a.ip[0] = 127;
  a.ip[3] = last;
  a.port = port;
  return a;
}

// The packets of the capture in f, read back with the capture reader.
std::vector<Seen> ReadBack(FILE* f) {
  // Reads from the start; the fseek at the end puts the position back where the writer left it.
  std::rewind(f);
  auto owned = std::make_unique<CaptureReader>(f);
  CaptureReader& reader = *owned;
  std::vector<Seen> seen;
  CapturedPacket packet;
  while (reader.Next(&packet) == 1) {
    TcpPacket tcp;
    EXPECT_EQ(DecodeTcpPacket(packet.linkType, packet.data, packet.length, &tcp), 1);
    // Both checksums were filled in on the way out.
    Bytes checked(packet.data, packet.data + packet.length);
    // Filling in the checksums of a copy changes nothing only if the stored ones were already
    // right.
    FillChecksums(checked.data(), packet.length);
    EXPECT_EQ(checked, Bytes(packet.data, packet.data + packet.length));
    EXPECT_NE(packet.data[10] | packet.data[11], 0);
    // Direction is told by port alone: packets from 6666 are the board's and all others the
    // tool's; nanoseconds are cut to microseconds.
    seen.push_back({packet.nanoseconds / 1000, tcp.sourcePort == 6666 ? "board" : "tool", tcp.flags,
                    tcp.sequence, tcp.acknowledgement,
                    Bytes(tcp.payload, tcp.payload + tcp.payloadLength)});
  }
  EXPECT_STREQ(reader.error(), "");
  // Back to the end: the writer may go on writing to f.
  std::fseek(f, 0, SEEK_END);
  return seen;
}

class TcpTraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = std::tmpfile();
    ASSERT_NE(file_, nullptr);
    writer_ = std::make_unique<PcapngWriter>(file_, nullptr, nullptr);
    ASSERT_EQ(writer_->Begin("test", nullptr, nullptr), 0);
    trace_ = std::make_unique<TcpTrace>(*writer_, FakeClock);
  }
  void TearDown() override {
    if (file_ != nullptr) std::fclose(file_);
  }
  FILE* file_ = nullptr;
  std::unique_ptr<PcapngWriter> writer_;
  std::unique_ptr<TcpTrace> trace_;
};

TEST_F(TcpTraceTest, ConversationWithHandshakeDataAndOrderlyClose) {
  TcpTrace& trace = *trace_;
  trace.Connected(Address(1, 40000), Address(1, 6666));
  const uint8_t request[] = {0xFE, 1, 2, 0xFF};
  const uint8_t reply[] = {0xFE, 9, 0xFF};
  trace.Sent(request, 4);
  trace.Received(reply, 3);
  // Only reply's first byte counts here, so the board's sequence moves on by 1.
  trace.Received(reply, 1);
  trace.Closed();
  trace.Sent(request, 4);  // after the close: nothing

  const std::vector<Seen> seen = ReadBack(file_);
  ASSERT_EQ(seen.size(), 7u);
  // The initial sequence numbers are taken from the capture, and every expected number below is an
  // offset from them.
  const uint32_t tool = seen[0].sequence;
  const uint32_t board = seen[1].sequence;
  // Each SYN counts one, so data starts at tool+1; the 4-byte send moves the tool to tool+5, and
  // the board's 3 and 1 bytes move it from board+1 to board+5.
  const struct {
    const char* from;
    uint8_t flags;
    uint32_t sequence;
    uint32_t acknowledgement;
    size_t bytes;
  } expected[] = {
      {"tool", TCP_SYN, tool, 0, 0},
      {"board", TCP_SYN | TCP_ACK, board, tool + 1, 0},
      {"tool", TCP_ACK, tool + 1, board + 1, 0},
      {"tool", TCP_PSH | TCP_ACK, tool + 1, board + 1, 4},
      {"board", TCP_PSH | TCP_ACK, board + 1, tool + 5, 3},
      {"board", TCP_PSH | TCP_ACK, board + 4, tool + 5, 1},
      {"tool", TCP_FIN | TCP_ACK, tool + 5, board + 5, 0},
  };
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].from, expected[i].from);
    EXPECT_EQ(seen[i].flags, expected[i].flags);
    EXPECT_EQ(seen[i].sequence, expected[i].sequence);
    EXPECT_EQ(seen[i].acknowledgement, expected[i].acknowledgement);
    EXPECT_EQ(seen[i].payload.size(), expected[i].bytes);
    if (i > 0) {
      // Strictly later, because each Emit reads FakeClock once and each packet here comes from its
      // own Emit.
      EXPECT_GT(seen[i].microseconds, seen[i - 1].microseconds);
    }
  }
  EXPECT_EQ(seen[3].payload, Bytes(request, request + 4));
  EXPECT_EQ(seen[4].payload, Bytes(reply, reply + 3));
}

TEST_F(TcpTraceTest, EndsAsTheToolSawThem) {
  const struct {
    const char* name;
    // A plain function pointer, which the lambdas without captures convert to.
    void (*end)(TcpTrace&);
    std::vector<std::pair<std::string, uint8_t>> last;
  } cases[] = {
      {"peer closed",
       [](TcpTrace& t) { t.PeerClosed(); },
       {{"board", TCP_FIN | TCP_ACK}, {"tool", TCP_FIN | TCP_ACK}, {"board", TCP_ACK}}},
      {"peer reset", [](TcpTrace& t) { t.Reset(true); }, {{"board", TCP_RST | TCP_ACK}}},
      {"own reset", [](TcpTrace& t) { t.Reset(false); }, {{"tool", TCP_RST | TCP_ACK}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    auto writer = std::make_unique<PcapngWriter>(f, nullptr, nullptr);
    writer->Begin(nullptr, nullptr, nullptr);
    auto owned = std::make_unique<TcpTrace>(*writer, FakeClock);
    TcpTrace& trace = *owned;
    trace.Connected(Address(1, 40001), Address(1, 6666));
    const uint8_t b[] = {1, 2};
    trace.Received(b, 2);
    c.end(trace);
    trace.Closed();  // the endpoint's later Close adds nothing
    const std::vector<Seen> seen = ReadBack(f);
    std::fclose(f);
    // Three handshake packets and the received data come first, then the case's end; the later
    // Closed adds nothing, because each ending already left the connection closed.
    ASSERT_EQ(seen.size(), 4 + c.last.size());
    for (size_t i = 0; i < c.last.size(); ++i) {
      EXPECT_EQ(seen[4 + i].from, c.last[i].first);
      EXPECT_EQ(seen[4 + i].flags, c.last[i].second);
    }
    // Each direction's numbers go on where its data ended.
    EXPECT_EQ(seen[4].sequence,
              (seen[4].from == "board" ? seen[3].sequence + 2 : seen[2].sequence));
  }
}

TEST_F(TcpTraceTest, FailedAttemptsShowAsSynAloneOrRefused) {
  TcpTrace& trace = *trace_;
  EndpointAddress unknown;  // what the system may tell of a failed socket
  trace.ConnectFailed(unknown, Address(1, 6666), true);
  trace.ConnectFailed(unknown, Address(1, 6666), false);
  trace.Connected(Address(1, 40002), Address(1, 6666));
  const std::vector<Seen> seen = ReadBack(file_);
  // The refused attempt gives a SYN and an RST, the unanswered one a SYN alone, then the handshake
  // adds three: 2 + 1 + 3 = 6.
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[0].flags, TCP_SYN);
  EXPECT_EQ(seen[1].flags, TCP_RST | TCP_ACK);
  // The reset acknowledges the SYN, which takes up one sequence number.
  EXPECT_EQ(seen[1].acknowledgement, seen[0].sequence + 1);
  EXPECT_EQ(seen[2].flags, TCP_SYN) << "not answered: no reset";
  EXPECT_EQ(seen[3].flags, TCP_SYN);
  // Open derives each connection's numbers from the connection count, so the third connection
  // starts apart from the second.
  EXPECT_NE(seen[3].sequence, seen[2].sequence) << "a new connection, a new sequence";
  EXPECT_EQ(trace.connections(), 3);
}

TEST_F(TcpTraceTest, ASendLargerThanAPacketIsCutIntoSegments) {
  TcpTrace& trace = *trace_;
  trace.Connected(Address(1, 40003), Address(1, 6666));
  // 100 bytes beyond one packet's payload force a second segment.
  const Bytes big = RandomImage(SEGMENT_PAYLOAD_MAX + 100, 5);
  trace.Sent(big.data(), static_cast<int>(big.size()));
  trace.Closed();
  const std::vector<Seen> seen = ReadBack(file_);
  // Three handshake packets, two data pieces and the FIN: 6.
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[3].payload.size(), static_cast<size_t>(SEGMENT_PAYLOAD_MAX));
  EXPECT_EQ(seen[4].payload.size(), 100u);
  EXPECT_EQ(seen[4].sequence, seen[3].sequence + SEGMENT_PAYLOAD_MAX);
  Bytes joined = seen[3].payload;
  joined.insert(joined.end(), seen[4].payload.begin(), seen[4].payload.end());
  EXPECT_EQ(joined, big);
}

TEST_F(TcpTraceTest, SendsAreHeldBackOnlyUntilAnotherPacketOrTheirTimeIsUp) {
  TcpTrace& trace = *trace_;
  trace.Connected(Address(1, 40004), Address(1, 6666));
  const uint8_t frame[] = {0xFE, 0, 5, 3, 1, 2, 3, 4, 0xFF};
  trace.Sent(frame, 9);
  trace.Sent(frame, 9);
  // The handshake packets were written out as they happened, while both sends wait.
  EXPECT_EQ(ReadBack(file_).size(), 3u) << "a burst of sends waits in the writer";
  trace.Received(frame, 4);
  // The received segment is not held, so committing it writes the two held sends out with it: 3 +
  // 2 + 1.
  EXPECT_EQ(ReadBack(file_).size(), 6u) << "the reply takes the sends along";
  trace.Sent(frame, 9);
  // Only a few fake 10-microsecond steps have passed since the last write, under the limit, so
  // this send waits.
  EXPECT_EQ(ReadBack(file_).size(), 6u);
  // Moving the clock on by the whole limit puts the next send at least TRACE_HOLD_MAX_MS after the
  // last write, so Emit stops holding.
  fakeNow += TRACE_HOLD_MAX_MS * 1000LL;
  trace.Sent(frame, 9);
  // The held send and this one: 6 + 2.
  EXPECT_EQ(ReadBack(file_).size(), 8u) << "no send waits longer than TRACE_HOLD_MAX_MS";
}

}  // namespace
