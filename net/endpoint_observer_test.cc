// What the endpoint tells its observer: every connection with both ends,
// every byte sent and received, and how each connection ended.
#include "net/endpoint_observer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/tcp_endpoint.h"
#include "tests/support/loopback.h"

namespace {

// Writes down what it hears as short lines.
class Recorder final : public EndpointObserver {
 public:
  // Records the connected line and keeps the local port, since the system picks it and the test
  // can only compare against what it heard.
  void Connected(const EndpointAddress& local, const EndpointAddress& peer) override {
    heard.push_back("connected " + Text(local) + " " + Text(peer));
    localPort = local.port;
  }
  // Only the peer's address is written, because the local port may be 0 when it was not known.
  void ConnectFailed(const EndpointAddress&, const EndpointAddress& peer, bool refused) override {
    heard.push_back(std::string(refused ? "refused " : "unanswered ") + Text(peer));
  }
  // Bytes are gathered into one stream rather than per call, so tests compare whole contents
  // however the sends and reads were split.
  void Sent(const uint8_t* data, int n) override { sent.insert(sent.end(), data, data + n); }
  void Received(const uint8_t* data, int n) override {
    received.insert(received.end(), data, data + n);
  }
  void PeerClosed() override { heard.push_back("peer closed"); }
  void Closed() override { heard.push_back("closed"); }
  void Reset(bool byPeer) override { heard.push_back(byPeer ? "reset by peer" : "reset"); }

  static std::string Text(const EndpointAddress& a) {
    return std::to_string(a.ip[0]) + "." + std::to_string(a.ip[1]) + "." + std::to_string(a.ip[2]) +
           "." + std::to_string(a.ip[3]) + ":" + std::to_string(a.port);
  }

  std::vector<std::string> heard;
  Bytes sent;
  Bytes received;
  int localPort = 0;
};

class EndpointObserverTest : public LoopbackTest {
 protected:
  void SetUp() override {
    LoopbackTest::SetUp();
    // The observer is set after the base setup and before any ConnectPair, so the connect itself
    // is heard.
    tool.observer = &recorder;
  }
  std::string Peer() const { return "127.0.0.1:" + std::to_string(port); }
  Recorder recorder;
};

TEST_F(EndpointObserverTest, HearsTheConnectionItsBytesAndTheOrderlyClose) {
  ConnectPair();
  ASSERT_EQ(recorder.heard.size(), 1u);
  EXPECT_EQ(recorder.heard[0],
            "connected 127.0.0.1:" + std::to_string(recorder.localPort) + " " + Peer());
  // The port stays 0 when getsockname fails in ReportConnect, so a positive port shows the local
  // end was read.
  EXPECT_GT(recorder.localPort, 0);
  const Bytes request = RandomImage(3000, 4);
  ASSERT_EQ(tool.Send(request.data(), static_cast<int>(request.size())), 0);
  EXPECT_EQ(recorder.sent, request) << "every byte that went, in order";
  EXPECT_EQ(ReceiveUntilQuiet(device, 200), request);
  const Bytes reply = {0xFE, 1, 2, 3, 4, 5, 0xFF};
  ASSERT_EQ(device.Send(reply.data(), static_cast<int>(reply.size())), 0);
  Bytes got;
  uint8_t buffer[4];
  // Receive takes at most 4 bytes and returns 0 on an empty wait, so the 7-byte reply needs
  // several calls; 2000 bounds the loop.
  for (int i = 0; i < 2000 && got.size() < reply.size(); ++i) {
    const int n = tool.Receive(buffer, 4);
    got.insert(got.end(), buffer, buffer + n);
  }
  EXPECT_EQ(got, reply);
  EXPECT_EQ(recorder.received, reply) << "exactly what the reads handed over";
  tool.Close();
  tool.Close();  // nothing left to close: heard once
  EXPECT_EQ(recorder.heard.back(), "closed");
  // Two lines: connected and closed. Sent and received bytes never go into heard.
  EXPECT_EQ(recorder.heard.size(), 2u);
}

TEST_F(EndpointObserverTest, HearsThePeersEndAndItsReset) {
  ConnectPair();
  device.CloseData();
  uint8_t buffer[4];
  // Reads until ReceiveBlock meets the end of stream and closes dataSocket itself.
  for (int i = 0; i < 2000 && tool.dataSocket != INVALID_SOCKET; ++i) tool.Receive(buffer, 4);
  tool.Close();
  EXPECT_EQ(recorder.heard.back(), "peer closed") << "the close behind it is no second end";

  ConnectPair();
  device.AbortData();
  for (int i = 0; i < 2000 && tool.dataSocket != INVALID_SOCKET; ++i) tool.Receive(buffer, 4);
#ifdef _WIN32
  // Under Wine the reset may arrive as an end of stream: one end, either way.
  EXPECT_TRUE(recorder.heard.back() == "reset by peer" || recorder.heard.back() == "peer closed")
      << recorder.heard.back();
#else
  EXPECT_EQ(recorder.heard.back(), "reset by peer");
#endif

  ConnectPair();
  tool.AbortData();
  EXPECT_EQ(recorder.heard.back(), "reset");
  // Six lines across three connections: one connected line and one ending for each.
  EXPECT_EQ(recorder.heard.size(), 6u);
}

TEST(EndpointObserverFailures, HearsARefusedAttempt) {
  TcpEndpoint tool;
  Recorder recorder;
  tool.observer = &recorder;
  const int port = UnusedLoopbackPort();
  ASSERT_NE(port, 0);
  testing::internal::CaptureStdout();
  // Stdout is captured because a failed Connect prints its own text.
  EXPECT_NE(ConnectLoopback(tool, port), 0);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(recorder.heard.size(), 1u);
  // A port nothing listens on answers with a reset, so the attempt ends before its timeout and
  // counts as refused.
  EXPECT_EQ(recorder.heard[0], "refused 127.0.0.1:" + std::to_string(port));
  tool.Close();
  EXPECT_EQ(recorder.heard.size(), 1u) << "no connection, no end";
}

TEST(EndpointObserverFailures, NoObserverIsTheDefault) {
  TcpEndpoint tool;
  // Every report in the endpoint checks observer for null first, so an endpoint made this way
  // reports nothing.
  EXPECT_EQ(tool.observer, nullptr);
}

}  // namespace
