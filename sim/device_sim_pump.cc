// One connection served at the board's pace: reading as fast as the board
// takes data, stalls and babbling, and the replies queued and sent without
// ever blocking on a tool that does not read them.
#include "sim/device_sim.h"
#include "sim/sim_log.h"

namespace {

// Babbling: this many bytes every kBabblePauseMs, a start marker at the head
// of every kBabbleStartEvery-th chunk and never an end marker. Slow enough
// for dozens of babbling boards side by side on one machine.
constexpr int kBabbleChunk = 64;
constexpr int kBabblePauseMs = 10;
constexpr unsigned kBabbleStartEvery = 8;
// --link-kbps reads in slices worth this long.
constexpr int kReadSliceMs = 10;
// Noise before a fragmented reply; a receiver hunting for the start marker
// must drop all of it, the end marker included.
constexpr uint8_t kStrayBytes[] = {0x00, 0x55, FRAME_END};

constexpr int kReadable = 1;
constexpr int kWritable = 2;

// Waits at most waitMs for s to become readable (when read) or writable
// (when write). Returns kReadable and/or kWritable, 0 when neither came in
// time, -1 when select failed. With neither asked for it only sleeps (select
// without a socket fails on Windows).
int WaitSocket(SOCKET s, bool read, bool write, int waitMs) {
  if (!read && !write) {
    Sleep(static_cast<unsigned long>(waitMs));
    return 0;
  }
  fd_set readable;
  fd_set writable;
  FD_ZERO(&readable);
  FD_ZERO(&writable);
  if (read) FD_SET(s, &readable);
  if (write) FD_SET(s, &writable);
  timeval wait{waitMs / 1000, (waitMs % 1000) * 1000};
  const int ready = select(static_cast<int>(s + 1), read ? &readable : nullptr,
                           write ? &writable : nullptr, nullptr, &wait);
  if (ready < 0) return -1;
  int events = 0;
  if (read && FD_ISSET(s, &readable)) events |= kReadable;
  if (write && FD_ISSET(s, &writable)) events |= kWritable;
  return events;
}

}  // namespace

void DeviceSim::EndConnection() {
  endpoint_.CloseData();
  image_.EndPhase();
  queue_.Clear();
  pendingLength_ = 0;
  if (droppingReplies_) {
    SimLog(options_.log, "%lld replies dropped so far", repliesDropped_.load());
    droppingReplies_ = false;
  }
}

DeviceSim::Conn DeviceSim::Serve() {
  connectionEnded_ = false;
  sendFailed_ = false;
  decoder_.Reset();
  readAllowance_ = 0;
  allowanceAt_ = Clock::now();
  while (!connectionEnded_) {
    if (Expired()) return Conn::kExpired;
    const Clock::time_point now = Clock::now();
    Clock::time_point wake = now + std::chrono::milliseconds(kReceiveWaitMs);
    if (Stalled(now, &wake)) {
      Sleep(static_cast<unsigned long>(MsUntil(now, wake)));
      continue;
    }
    // Frames that arrived behind the command that began a stall come first.
    if (pendingLength_ > 0) {
      Decode(pendingAt_, pendingLength_);
      continue;
    }
    if (faults_.babbling()) Babble(now, &wake);
    const uint8_t* piece = nullptr;
    Clock::time_point due = Clock::time_point::max();
    const int pieceLength = sendFailed_ ? 0 : queue_.Next(now, &piece, &due);
    if (pieceLength == 0 && due < wake) wake = due;
    const int budget = ReadBudget(now, &wake);
    // Replies go out only while the socket takes them without blocking: a
    // tool that does not read must not stop the board from reading.
    const int ready =
        WaitSocket(endpoint_.dataSocket, budget > 0, pieceLength > 0, MsUntil(now, wake));
    if (ready < 0) break;
    // Reading first: what the tool sent before it went away still counts.
    if ((ready & kReadable) != 0) {
      const int got = endpoint_.ReceiveBlock(block_, budget, 0);
      if (got < 0) break;
      readAllowance_ -= got;
      Decode(0, got);
      // A stall that began here holds back the replies too.
      if (connectionEnded_ || stalled_ || stallForGood_) continue;
    }
    if ((ready & kWritable) != 0) {
      // A tool that is gone takes no replies; reading goes on until the
      // connection's end shows there.
      if (endpoint_.Send(piece, pieceLength) != 0) {
        queue_.Clear();
        sendFailed_ = true;
      } else {
        queue_.Pop(Clock::now());
      }
    }
  }
  return Conn::kEnded;
}

void DeviceSim::Decode(int at, int n) {
  pendingLength_ = 0;
  int used = n;
  decoder_.Feed(block_ + at, n, *this, &used);
  if (used < n && !connectionEnded_) {
    pendingAt_ = at + used;
    pendingLength_ = n - used;
  }
}

bool DeviceSim::Stalled(Clock::time_point now, Clock::time_point* wake) {
  if (stallForGood_) return true;
  if (!stalled_) return false;
  if (now < stallUntil_) {
    if (stallUntil_ < *wake) *wake = stallUntil_;
    return true;
  }
  stalled_ = false;
  allowanceAt_ = now;
  SimLog(options_.log, "stall over: reading again");
  return false;
}

void DeviceSim::Babble(Clock::time_point now, Clock::time_point* wake) {
  if (now >= nextBabble_) {
    // A new chunk only once the last one has gone: a tool that does not read
    // is not flooded.
    if (queue_.size() == 0) {
      uint8_t chunk[kBabbleChunk];
      for (int i = 0; i < kBabbleChunk; ++i) {
        // 0x00 to 0xFC: never a marker or an escape byte.
        chunk[i] = static_cast<uint8_t>((babbleChunks_ * kBabbleChunk + i) % FRAME_ESCAPE);
      }
      if (babbleChunks_ % kBabbleStartEvery == 0) chunk[0] = FRAME_START;
      ++babbleChunks_;
      queue_.Push(chunk, kBabbleChunk, Pace::kWhole, 0, ReplyQueue::kAtOnce);
    }
    nextBabble_ = now + std::chrono::milliseconds(kBabblePauseMs);
  }
  if (nextBabble_ < *wake) *wake = nextBabble_;
}

int DeviceSim::ReadBudget(Clock::time_point now, Clock::time_point* wake) {
  if (options_.linkKbps <= 0) return static_cast<int>(sizeof block_);
  // N kB/s is N bytes per millisecond.
  const double perMs = options_.linkKbps;
  double slice = perMs * kReadSliceMs;
  if (slice > static_cast<double>(sizeof block_)) slice = static_cast<double>(sizeof block_);
  readAllowance_ += perMs * std::chrono::duration<double, std::milli>(now - allowanceAt_).count();
  allowanceAt_ = now;
  if (readAllowance_ > slice) readAllowance_ = slice;
  if (readAllowance_ >= slice) return static_cast<int>(slice);
  const auto refill = std::chrono::microseconds(
      static_cast<long long>((slice - readAllowance_) / perMs * 1000.0) + 1);
  if (now + refill < *wake) *wake = now + refill;
  return 0;
}

void DeviceSim::Reply(const uint8_t* frame, int len) {
  if (connectionEnded_ || len <= 0) return;
  const Pace pace = trickleThis_        ? Pace::kTrickle
                    : options_.fragment ? Pace::kFragment
                                        : Pace::kWhole;
  bool queued = true;
  if (pace == Pace::kFragment) {
    // One to three stray bytes, a different count each time.
    strays_ = strays_ % static_cast<int>(sizeof kStrayBytes) + 1;
    queued = queue_.Push(kStrayBytes, strays_, pace, 0, replyNotBefore_) == 0;
  }
  queued = queued && queue_.Push(frame, len, pace, options_.trickleMs, replyNotBefore_) == 0;
  if (queued) return;
  ++repliesDropped_;
  if (!droppingReplies_) {
    droppingReplies_ = true;
    SimLog(options_.log, "send queue full: dropping the replies the tool does not read");
  }
}
