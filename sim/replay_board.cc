/*
 * Plays a recorded board's connections back, one after another, on a local port. Run walks the
 * recording: where attempts were refused or dropped before a connection, RefuseFor closes the port
 * or fills its queue for the recorded span. It then accepts the tool and calls Serve, which keeps
 * the recorded replies and the board's end in due_ ordered by time and sends each when due.
 * Meanwhile it feeds the received bytes to the decoder, whose OnFrame callback compares each
 * request with the recording and schedules its replies. One deadline, set in Start, bounds every
 * wait, and the exit code tells whether the tool's requests matched.
 */
#include "sim/replay_board.h"

#include <cstring>

#include "sim/sim_log.h"

namespace {

// Longest single wait, so that the deadline is seen promptly.
constexpr int kWaitMs = 20;
// Pause between Accept polls in Run while no tool has connected yet.
constexpr int kAcceptPauseMs = 5;

// Who ends a recorded connection, and how.
const char* EndName(BoardEnd end) {
  return end == BoardEnd::kClose   ? "the board closes it"
         : end == BoardEnd::kReset ? "the board resets it"
                                   : "the tool ends it";
}

}  // namespace

ReplayBoard::ReplayBoard(const SimOptions& options, const RecordedBoard& board)
    : options_(options),
      board_(board),
      content_(),
      decoder_(content_, REQUEST_CONTENT_MAX),
      block_() {}

ReplayBoard::~ReplayBoard() { port_.Close(); }

int ReplayBoard::Start() {
  // The deadline covers the whole replay, the refusal and drop spans included, not each
  // connection.
  deadline_ = Clock::now() + std::chrono::milliseconds(options_.timeoutMs);
  // The replay shapes no receive window: the system's own sizing.
  if (endpoint_.startupError != 0 || port_.Listen(options_.port, 0) != 0) {
    SimLog(options_.log, "cannot listen on port %d", options_.port);
    endpoint_.Close();
    return SIM_EXIT_USAGE;
  }
  SimLog(options_.log, "replaying %u.%u.%u.%u:%d on port %d: %d connections", board_.ip[0],
         board_.ip[1], board_.ip[2], board_.ip[3], board_.port, Port(),
         static_cast<int>(board_.connections.size()));
  return 0;
}

void ReplayBoard::Schedule(Clock::time_point from, long long delayMicroseconds,
                           const RecordedReply* reply) {
  // replaySpeed divides every recorded delay: at speed 2 a recorded 10000 microseconds becomes
  // 5000.
  const auto delay = std::chrono::microseconds(
      static_cast<long long>(static_cast<double>(delayMicroseconds) / options_.replaySpeed));
  // Equal times keep their order: a reply goes out before the end behind it.
  due_.emplace(from + delay, Action{reply});
}

// Called by the decoder for each whole request; it always returns true, so decoding goes on.
bool ReplayBoard::OnFrame(const uint8_t* content, int n) {
  ++requests_;
  const char* got = RequestName(ParseRequest(content, n));
  const auto& recorded = connection_->requests;
  // requests_ counts from 1, so the third request is compared with recorded[2]; a request beyond
  // the recorded ones gets no replies.
  const RecordedRequest* expected =
      static_cast<size_t>(requests_) <= recorded.size() ? &recorded[requests_ - 1] : nullptr;
  // Behind the point where the recorded board ended the connection the
  // tool may send on before it learns of the end: nothing to compare there.
  const bool pastEnd =
      connection_->end != BoardEnd::kSilence && requests_ > connection_->endAfterRequests;
  // With endAfterRequests 2, a third request is past the end and is neither compared nor flagged.
  if (!pastEnd && (expected == nullptr || std::strcmp(expected->name, got) != 0)) {
    SimLog(options_.log, "replay differs at connection %d, request %d: recorded %s, got %s",
           connection_->number, requests_, expected != nullptr ? expected->name : "nothing", got);
    differs_ = true;
  }
  const Clock::time_point now = Clock::now();
  if (expected != nullptr) {
    for (const RecordedReply& reply : expected->replies) {
      Schedule(now, reply.delayMicroseconds, &reply);
    }
  }
  // The end is timed from the arrival of the request after which the board ended the connection.
  if (connection_->end != BoardEnd::kSilence && connection_->endAfterRequests == requests_) {
    Schedule(now, connection_->endDelayMicroseconds, nullptr);
  }
  return true;
}

// Returns false only when the deadline passes, and true when the recorded end fires or the tool
// ends the connection.
bool ReplayBoard::Serve(const RecordedConnection& connection) {
  connection_ = &connection;
  requests_ = 0;
  due_.clear();
  decoder_.Reset();
  const Clock::time_point accepted = Clock::now();
  for (const RecordedReply& reply : connection.opening) {
    Schedule(accepted, reply.delayMicroseconds, &reply);
  }
  // An endAfterRequests of 0 means the board ended the connection without waiting for any request.
  if (connection.end != BoardEnd::kSilence && connection.endAfterRequests == 0) {
    Schedule(accepted, connection.endDelayMicroseconds, nullptr);
  }
  for (;;) {
    if (Expired()) return false;
    Clock::time_point now = Clock::now();
    while (!due_.empty() && due_.begin()->first <= now) {
      const RecordedReply* reply = due_.begin()->second.reply;
      due_.erase(due_.begin());
      // A null reply marks the board's recorded end, which closes the data connection either
      // gracefully or by reset.
      if (reply == nullptr) {
        SimLog(options_.log, "replay: the board %s connection %d after %d requests",
               connection.end == BoardEnd::kReset ? "resets" : "closes", connection.number,
               requests_);
        if (connection.end == BoardEnd::kReset) {
          endpoint_.AbortData();
        } else {
          endpoint_.CloseData();
        }
        return true;
      }
      // A tool that went away takes nothing more; its end shows below.
      endpoint_.Send(reply->bytes.data(), static_cast<int>(reply->bytes.size()));
      now = Clock::now();
    }
    // Waits at most kWaitMs, less when an action falls due sooner: 7 ms left means a 7 ms wait, an
    // overdue one 0.
    int waitMs = kWaitMs;
    if (!due_.empty()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(due_.begin()->first - now).count();
      if (left < waitMs) waitMs = static_cast<int>(left > 0 ? left : 0);
    }
    const int got = endpoint_.ReceiveBlock(block_, static_cast<int>(sizeof block_), waitMs);
    // A negative count is taken as the tool ending the connection; 0 is a plain timeout.
    if (got < 0) {
      SimLog(options_.log, "replay: the tool ended connection %d after %d requests",
             connection.number, requests_);
      return true;
    }
    if (got > 0) decoder_.Feed(block_, got, *this);
  }
}

// Returns true once t is reached, false if the deadline passes first.
bool ReplayBoard::WaitUntil(Clock::time_point t) const {
  for (;;) {
    if (Expired()) return false;
    const Clock::time_point now = Clock::now();
    if (now >= t) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - now).count();
    // Sleeping one more than the time left avoids waking just short of t: 7 ms left sleeps 8, 50
    // ms left sleeps 20 and checks again.
    Sleep(static_cast<unsigned long>(left < kWaitMs ? left + 1 : kWaitMs));
  }
}

// Returns false only on the deadline; otherwise the port listens again when it returns.
bool ReplayBoard::RefuseFor(const RecordedConnection& connection) {
  const int port = Port();
  const auto refuse = std::chrono::microseconds(static_cast<long long>(
      static_cast<double>(connection.refuseMicroseconds) / options_.replaySpeed));
  // The whole milliseconds are only for the log.
  const long long ms = static_cast<long long>(refuse.count() / 1000);
  // The recorded end of the connection before is where the time counts from
  // (this side saw it just now).
  if (connection.droppedBefore && port_.DropRequests() == 0) {
    SimLog(options_.log,
           "replay: dropping connection requests for %lld ms, as the board did (%d attempts)", ms,
           connection.refusedBefore);
    const bool inTime = WaitUntil(lastEnd_ + refuse);
    port_.StopDropping();
    // Closing the listener also turns away the fillers' connections.
    endpoint_.Close();
    if (!inTime) return false;
  } else {
    SimLog(options_.log, "replay: refusing connections for %lld ms, as the board did (%d attempts)",
           ms, connection.refusedBefore);
    // A closed port refuses.
    endpoint_.Close();
    if (!WaitUntil(lastEnd_ + refuse)) return false;
  }
  bool told = false;
  for (;;) {
    if (Expired()) return false;
    // Listening again can fail while the system still holds the port, so it retries every kWaitMs
    // until the deadline.
    if (port_.Listen(port, 0) == 0) return true;
    if (!told) {
      SimLog(options_.log, "port %d is still taken: waiting to listen again", port);
      told = true;
    }
    Sleep(kWaitMs);
  }
}

// If the queue cannot be filled it returns true at once; Run then closes the port, so later
// attempts are refused.
bool ReplayBoard::DropToTheEnd() {
  if (port_.DropRequests() != 0) {
    SimLog(options_.log, "cannot fill the connection queue of port %d: refusing instead", Port());
    return true;
  }
  // The tool gives up on an attempt nobody answers after CONNECT_TIMEOUT_MS
  // at most.
  const auto last = std::chrono::microseconds(static_cast<long long>(
      static_cast<double>(board_.lastDroppedMicroseconds) / options_.replaySpeed));
  // The span runs from the last recorded drop plus the tool's longest connect wait, so the tool's
  // final attempt can time out before requests stop being dropped.
  const Clock::time_point until = lastEnd_ + last + std::chrono::milliseconds(CONNECT_TIMEOUT_MS);
  SimLog(options_.log,
         "replay: the board never answered again (%d attempts): dropping connection requests "
         "for %lld ms",
         board_.droppedAfter,
         static_cast<long long>(
             std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count()));
  const bool inTime = WaitUntil(until);
  port_.StopDropping();
  return inTime;
}

int ReplayBoard::Run() {
  for (const RecordedConnection& connection : board_.connections) {
    if (connection.refusedBefore > 0 && !RefuseFor(connection)) {
      SimLog(options_.log, "deadline reached");
      endpoint_.Close();
      return SIM_EXIT_DEADLINE;
    }
    for (;;) {
      if (Expired()) {
        SimLog(options_.log, "deadline reached");
        endpoint_.Close();
        return SIM_EXIT_DEADLINE;
      }
      if (endpoint_.Accept() == 0) break;
      Sleep(kAcceptPauseMs);
    }
    SimLog(options_.log, "replay: connection %d from %s, %d requests recorded, %s",
           connection.number, endpoint_.peerAddress, static_cast<int>(connection.requests.size()),
           EndName(connection.end));
    const bool served = Serve(connection);
    // Closing the data connection here also covers a tool that ended it, and lastEnd_ is where the
    // next refusal span counts from.
    endpoint_.CloseData();
    lastEnd_ = Clock::now();
    if (!served) {
      SimLog(options_.log, "deadline reached");
      endpoint_.Close();
      return SIM_EXIT_DEADLINE;
    }
  }
  if (board_.droppedAfter > 0 && !DropToTheEnd()) {
    SimLog(options_.log, "deadline reached");
    endpoint_.Close();
    return SIM_EXIT_DEADLINE;
  }
  endpoint_.Close();
  SimLog(options_.log, "replay done%s", differs_ ? ": the tool's requests differed" : "");
  // A completed replay exits with SIM_EXIT_REPLAYED, or SIM_EXIT_REPLAY_DIFFERS when any compared
  // request did not match.
  return differs_ ? SIM_EXIT_REPLAY_DIFFERS : SIM_EXIT_REPLAYED;
}
