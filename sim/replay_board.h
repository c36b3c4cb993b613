// tcpflash-sim --replay: plays a recorded board. For each connection the
// board accepted in the capture, in order, it takes one connection on its
// port, answers every request as the board did after the delay the board
// took (divided by the replay speed), and ends the connection as the board
// did: it closes it, resets it, or waits for the tool to end it. Where the
// board refused connection attempts before a connection, the port is closed
// for as long first; where it answered none of them, the port drops
// connection requests for as long instead. Requests are answered by their
// position in the connection; one whose command is not the recorded one is
// logged and makes the exit status 1. Once the last recorded connection
// ended the port is closed and the replay ends; when the board never
// answered the attempts behind it, the port drops connection requests
// until the tool gave up on the last of them first.
#ifndef TCPFLASH_SIM_REPLAY_BOARD_H_
#define TCPFLASH_SIM_REPLAY_BOARD_H_

#include <chrono>
#include <map>

#include "frame/frame_stream_decoder.h"
#include "net/tcp_endpoint.h"
#include "sim/board_port.h"
#include "sim/replay_capture.h"
#include "sim/sim_options.h"

// The replay's exit statuses: every request was the recorded one, or not.
constexpr int SIM_EXIT_REPLAYED = 0;
constexpr int SIM_EXIT_REPLAY_DIFFERS = 1;

class ReplayBoard : private FrameSink {
 public:
  // Plays board (which must outlive this object) with options' port, log,
  // time-out and replay speed.
  ReplayBoard(const SimOptions& options, const RecordedBoard& board);
  ReplayBoard(const ReplayBoard&) = delete;
  ReplayBoard& operator=(const ReplayBoard&) = delete;
  ~ReplayBoard() override;

  // Starts listening. Returns 0, or SIM_EXIT_USAGE after a log line.
  int Start();
  int Port() { return endpoint_.LocalPort(); }
  // Plays every recorded connection. Returns SIM_EXIT_REPLAYED,
  // SIM_EXIT_REPLAY_DIFFERS, or SIM_EXIT_DEADLINE when the time-out passed
  // first.
  int Run();

 private:
  using Clock = std::chrono::steady_clock;
  // What is due at a time: bytes to send, or (null bytes) the board's end.
  struct Action {
    const RecordedReply* reply;
  };

  bool OnFrame(const uint8_t* content, int n) override;
  // Plays connection on the accepted data socket until it ended. Returns
  // false when the deadline passed.
  bool Serve(const RecordedConnection& connection);
  void Schedule(Clock::time_point from, long long delayMicroseconds, const RecordedReply* reply);
  bool Expired() const { return Clock::now() >= deadline_; }
  // Closes the port (or makes it drop connection requests) for
  // connection.refuseMicroseconds (scaled) from the end of the connection
  // before, then listens again. Returns false when the deadline passed
  // first.
  bool RefuseFor(const RecordedConnection& connection);
  // Behind the last connection: drops connection requests until the tool
  // gave up on the last attempt the board never answered. Returns false
  // when the deadline passed first.
  bool DropToTheEnd();
  // Sleeps until t or the deadline. Returns false when the deadline passed.
  bool WaitUntil(Clock::time_point t) const;

  SimOptions options_;
  const RecordedBoard& board_;
  TcpEndpoint endpoint_;
  // The listener's tricks: dropping requests where the board answered none.
  BoardPort port_{endpoint_};
  Clock::time_point deadline_;
  Clock::time_point lastEnd_;  // when the last connection ended
  bool differs_ = false;
  // The connection in play.
  const RecordedConnection* connection_ = nullptr;
  int requests_ = 0;
  std::multimap<Clock::time_point, Action> due_;
  uint8_t content_[REQUEST_CONTENT_MAX];
  FrameStreamDecoder decoder_;
  uint8_t block_[1 << 16];
};

#endif  // TCPFLASH_SIM_REPLAY_BOARD_H_
