#include "protocol/loader_commands.h"

#include <chrono>
#include <cstdio>

#include "frame/frame_codec.h"
#include "net/interrupt.h"
#include "net/tcp_endpoint.h"
#include "protocol/reply.h"

namespace {

using Clock = std::chrono::steady_clock;

// While frames go out the clock is read once per this many frames: reading
// it for every frame would show in the data rate.
constexpr int kFramesPerClockRead = 8;

struct FixedFrame {
  uint8_t command;
  uint8_t len;
  uint8_t bytes[9];
};

// Sent byte for byte as the boards' update loaders have always received
// them. The set-offset frame's four bytes (0x00 0x10 0x00 0x00) are the same
// in every run and nothing here changes them; what the loader makes of them
// is its own affair: kept word for word because the loaders in the field
// expect exactly this frame.
constexpr FixedFrame kFixedFrames[] = {
    {LOADER_CLOSE, 5, {0xFE, 0x00, 0x01, 0x01, 0xFF}},
    {LOADER_START_FLASH, 5, {0xFE, 0x00, 0x01, 0x04, 0xFF}},
    {LOADER_RESET_FLASHDATA, 5, {0xFE, 0x00, 0x01, 0x05, 0xFF}},
    {LOADER_DEVICE_STATE, 5, {0xFE, 0x00, 0x01, 0x06, 0xFF}},
    {LOADER_DEVICE_RESET, 5, {0xFE, 0x00, 0x01, 0x07, 0xFF}},
    {LOADER_SET_OFFSET, 9, {0xFE, 0x00, 0x05, 0x08, 0x00, 0x10, 0x00, 0x00, 0xFF}},
    {LOADER_VERSION, 5, {0xFE, 0x00, 0x01, 0x09, 0xFF}},
};

}  // namespace

const uint8_t* FixedLoaderFrame(uint8_t command, int* len) {
  for (const FixedFrame& f : kFixedFrames) {
    if (f.command == command) {
      *len = f.len;
      return f.bytes;
    }
  }
  return nullptr;
}

int BuildDataFrame(const uint8_t* block, int n, uint8_t* frame) {
  uint8_t length[2];
  PutBigEndian16(length, n + 1);
  int out = 0;
  frame[out++] = FRAME_START;
  out += StuffByte(length[0], frame + out);
  out += StuffByte(length[1], frame + out);
  frame[out++] = LOADER_DATA;
  out += StuffBytes(block, n, frame + out);
  frame[out++] = FRAME_END;
  return out;
}

int SendLoaderCommand(TcpEndpoint& endpoint, uint8_t command) {
  int len = 0;
  const uint8_t* frame = FixedLoaderFrame(command, &len);
  if (frame == nullptr) return -1;
  return endpoint.Send(frame, len);
}

int RequestLoaderVersion(TcpEndpoint& endpoint, VersionText* version) {
  if (SendLoaderCommand(endpoint, LOADER_VERSION) != 0) {
    std::printf("Socket Write Error\n");
    return -1;
  }
  uint8_t reply[REPLY_BUFFER_SIZE];
  const int n = ReadReply(endpoint, reply);
  if (n <= 0) return -1;
  std::printf("\r\nUpdateloader Version received: ");
  PrintVersionText(reply + LOADER_VERSION_TEXT_AT, n - LOADER_VERSION_TEXT_AT);
  KeepVersionText(reply + LOADER_VERSION_TEXT_AT, n - LOADER_VERSION_TEXT_AT, version);
  return 0;
}

int SendImageBlock(TcpEndpoint& endpoint, const uint8_t* block, int n) {
  uint8_t frame[DATA_FRAME_MAX];
  return endpoint.Send(frame, BuildDataFrame(block, n, frame));
}

void TakenFrames::Begin(long long handed) {
  first_ = 0;
  count_ = 1;
  marks_[0] = {handed, 0};
}

void TakenFrames::FrameHanded(long long handed, long long image) {
  if (count_ == kMarks) {
    // Of the older half every other mark stays, the oldest among them; the
    // newer half, where the bytes still on their way end, stays whole. Each
    // answer is still the image bytes of frames that were all taken.
    Mark kept[kMarks];
    int n = 0;
    for (int i = 0; i < kMarks / 2; i += 2) kept[n++] = marks_[(first_ + i) % kMarks];
    for (int i = kMarks / 2; i < kMarks; ++i) kept[n++] = marks_[(first_ + i) % kMarks];
    for (int i = 0; i < n; ++i) marks_[i] = kept[i];
    first_ = 0;
    count_ = n;
  }
  marks_[(first_ + count_) % kMarks] = {handed, image};
  ++count_;
}

long long TakenFrames::ImageTaken(long long taken) {
  for (int i = count_ - 1; i >= 0; --i) {
    const Mark& mark = marks_[(first_ + i) % kMarks];
    if (mark.handed > taken) continue;
    // The marks before this one answer nothing any more.
    first_ = (first_ + i) % kMarks;
    count_ -= i;
    return mark.image;
  }
  return 0;
}

namespace {

// The image bytes the board has taken, from what the connection still holds
// unacknowledged. Returns them, or -1 when the platform cannot tell.
long long ImageTakenNow(TcpEndpoint& endpoint, TakenFrames* frames) {
  const int unacknowledged = endpoint.Unacknowledged();
  if (unacknowledged < 0) return -1;
  return frames->ImageTaken(endpoint.HandedBytes() - unacknowledged);
}

// Waits, once the last of the size image bytes was handed to the
// connection, until the board has taken all of it, telling observer (when
// not null) as it goes. Returns 0 taken, or nothing to wait for because the
// platform cannot tell; TRANSFER_NOT_SENT when the connection broke or took
// no byte for the endpoint's sendStallLimitMs.
int WaitUntilTaken(TcpEndpoint& endpoint, TakenFrames* frames, long long size,
                   TransferObserver* observer) {
  int pauseMs = 1;
  int lastUnacknowledged = -1;
  Clock::time_point lastMove = Clock::now();
  const auto stallLimit =
      std::chrono::milliseconds(endpoint.sendStallLimitMs > 0 ? endpoint.sendStallLimitMs : 0);
  for (;;) {
    const int unacknowledged = endpoint.Unacknowledged();
    if (unacknowledged < 0) return 0;
    if (observer != nullptr) {
      observer->TransferAdvanced(size, frames->ImageTaken(endpoint.HandedBytes() - unacknowledged));
    }
    if (unacknowledged == 0) return 0;
    // A reset leaves the count standing: without this the wait would last
    // the whole stall limit.
    if (endpoint.Broken()) return TRANSFER_NOT_SENT;
    const Clock::time_point now = Clock::now();
    if (lastUnacknowledged < 0 || unacknowledged < lastUnacknowledged) {
      lastUnacknowledged = unacknowledged;
      lastMove = now;
    } else if (now - lastMove >= stallLimit) {
      return TRANSFER_NOT_SENT;
    }
    // A board on loopback takes the rest within a millisecond; a slow one
    // is asked every TAKEN_WAIT_PAUSE_MS.
    Sleep(static_cast<unsigned long>(pauseMs));
    pauseMs = pauseMs * 2 < TAKEN_WAIT_PAUSE_MS ? pauseMs * 2 : TAKEN_WAIT_PAUSE_MS;
  }
}

}  // namespace

int TransferImage(TcpEndpoint& endpoint, FILE* image, long long size, TransferObserver* observer) {
  uint8_t block[IMAGE_BLOCK_SIZE];
  TakenFrames frames;
  frames.Begin(endpoint.HandedBytes());
  // Asked once now: where the platform cannot tell, it is never asked again.
  long long taken = ImageTakenNow(endpoint, &frames);
  const bool tells = taken >= 0;
  int framesUntilClockRead = kFramesPerClockRead;
  Clock::time_point lastAsked = Clock::now();
  for (long long left = size;; left -= IMAGE_BLOCK_SIZE) {
    const bool last = left < IMAGE_BLOCK_SIZE;
    const size_t want = last ? static_cast<size_t>(left) : sizeof block;
    const size_t n = std::fread(block, 1, want, image);
    // A byte past the size means the file grew: the frame would end a torn image.
    bool changed = n != want || (last && std::fgetc(image) != EOF);
    const bool unreadable = std::ferror(image) != 0;
    if (!unreadable && !changed && observer != nullptr) {
      changed = !observer->ApproveFrame(block, static_cast<int>(n), last);
    }
    if (unreadable || changed) {
      if (observer != nullptr) observer->TransferWillPrint();
      std::fputs(unreadable ? "Image read error\n" : "Image changed during the transfer\n", stdout);
      return unreadable ? TRANSFER_UNREADABLE : TRANSFER_CHANGED;
    }
    if (SendImageBlock(endpoint, block, static_cast<int>(n)) != 0) {
      // What the board took before the connection failed still tells, where
      // the platform can tell: the count of acknowledged bytes survives a reset.
      if (tells && observer != nullptr) {
        const long long takenNow = ImageTakenNow(endpoint, &frames);
        if (takenNow >= 0) taken = takenNow;
        observer->TransferAdvanced(size - left, taken);
      }
      return TRANSFER_NOT_SENT;
    }
    const long long sent = size - left + static_cast<long long>(n);
    frames.FrameHanded(endpoint.HandedBytes(), sent);
    if (observer != nullptr) {
      if (tells && --framesUntilClockRead <= 0) {
        framesUntilClockRead = kFramesPerClockRead;
        const Clock::time_point now = Clock::now();
        if (now - lastAsked >= std::chrono::milliseconds(TAKEN_QUERY_MS)) {
          lastAsked = now;
          const long long takenNow = ImageTakenNow(endpoint, &frames);
          if (takenNow >= 0) taken = takenNow;
        }
      }
      observer->TransferAdvanced(sent, taken);
    }
    if (!last) continue;
    // The last frame's bytes go out now, not after the board's delayed
    // acknowledgement of the ones before.
    endpoint.PushHeldBytes();
    return WaitUntilTaken(endpoint, &frames, size, observer);
  }
}

int StateReplyReady(const uint8_t* reply, int n) {
  if (n < STATE_MIN_LENGTH) return -1;
  return reply[STATE_AT] == STATE_READY ? 1 : 0;
}

int WaitUntilReady(TcpEndpoint& endpoint, int silenceLimitMs, int busyLimitMs) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  Clock::time_point lastReply = start;
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (now - lastReply >= std::chrono::milliseconds(silenceLimitMs)) return READY_SILENT;
    if (now - start >= std::chrono::milliseconds(busyLimitMs)) return READY_NEVER;
    InterruptibleSleep(STATE_POLL_PAUSE_MS);
    if (SendLoaderCommand(endpoint, LOADER_DEVICE_STATE) != 0) continue;
    std::printf("Device State: ");
    uint8_t reply[REPLY_BUFFER_SIZE];
    const int ready = StateReplyReady(reply, ReadReply(endpoint, reply));
    if (ready < 0) continue;
    lastReply = Clock::now();
    if (ready == 1) {
      std::printf("ready\r\n");
      return 0;
    }
    std::printf("busy\r\n");
  }
}

int ResetDevice(TcpEndpoint& endpoint) {
  if (SendLoaderCommand(endpoint, LOADER_DEVICE_RESET) != 0) return -1;
  uint8_t reply[REPLY_BUFFER_SIZE];
  const int n = ReadReply(endpoint, reply);
  std::printf("Ack Frame received: %d\r\n", n);
  PrintHexBytes(reply, n);
  if (IsAcknowledgement(reply, n)) {
    std::printf(" Restarting Device ok\r\n");
    return 0;
  }
  std::printf(" Error Restarting Device\r\n");
  return -2;
}
