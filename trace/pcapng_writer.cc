/*
 * Writes a pcapng trace in two steps. Blocks are built in buffer_ by Start, the Put helpers and
 * Finish, which fills in both lengths. Begin writes a section header and one raw-IP interface,
 * WritePacket or PacketRoom with CommitPacket add enhanced packet blocks, and End adds interface
 * statistics and stops the thread. Once more than PCAPNG_HOLD_MAX bytes are held, HandOver passes
 * the buffer to a writing thread started on first use and carries on in the other buffer, while
 * Flush waits for that thread and writes on the caller's thread. The first write error marks the
 * writer failed and calls the failure callback once, and later blocks are dropped.
 */
#include "trace/pcapng_writer.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "trace/thread_signals.h"

namespace {

// Rounds up to a multiple of four: 5 gives 8, and 8 stays 8.
constexpr int PaddedTo4(int n) { return (n + 3) & ~3; }

#ifdef _WIN32
constexpr const char* kOs = "Windows";
#else
constexpr const char* kOs = "Linux";
#endif

}  // namespace

PcapngWriter::PcapngWriter(FILE* out, PcapngFailure failure, void* context)
    : out_(out), failure_(failure), context_(context), buffer_(buffers_[0]) {}

PcapngWriter::~PcapngWriter() { StopThread(); }

void PcapngWriter::StopThread() {
  // There is nothing to stop if no thread was started or it has already been joined.
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // stop_ is set under the mutex so that the thread's wait cannot miss it.
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void PcapngWriter::ThreadLoop() {
  // Signals are the caller's thread's business (an interrupt must reach the
  // run's waits there).
  BlockSignalsInThisThread();
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return handed_ != nullptr || stop_; });
    // Waking with nothing handed means stop_ was set, so a handed buffer is always written before
    // the thread returns.
    if (handed_ == nullptr) return;
    uint8_t* data = handed_;
    const int length = handedLength_;
    // The write runs unlocked, so the caller can keep filling the other buffer in the meantime.
    lock.unlock();
    const int error = WriteOut(data, length);
    lock.lock();
    // Only the first error is kept, until WaitForThread collects it.
    if (error != 0 && threadError_ == 0) threadError_ = error;
    handed_ = nullptr;
    changed_.notify_all();
  }
}

void PcapngWriter::WaitForThread() {
  if (!thread_.joinable()) return;
  int error = 0;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Waits until the thread has written the last buffer handed to it, so that buffer can be
    // reused; the thread's error is reported once and then cleared.
    changed_.wait(lock, [this] { return handed_ == nullptr; });
    error = threadError_;
    threadError_ = 0;
  }
  if (error != 0) Fail(error);
}

void PcapngWriter::HandOver() {
  // A failed writer drops whatever it holds.
  if (failed_) {
    used_ = 0;
    return;
  }
  if (!thread_.joinable() && !threadFailedToStart_) {
    // The library's only way to say that no thread could be made is an
    // exception: caught here, and the writes stay on this thread.
    try {
      thread_ = std::thread(&PcapngWriter::ThreadLoop, this);
    } catch (const std::system_error&) {
      threadFailedToStart_ = true;
    }
  }
  // With no thread, the held blocks are written here and now.
  if (!thread_.joinable()) {
    Flush();
    return;
  }
  // The previous buffer must be written out before it becomes buffer_ again below.
  WaitForThread();
  if (failed_) {
    used_ = 0;
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    handed_ = buffer_;
    handedLength_ = used_;
  }
  changed_.notify_all();
  // The handed buffer stays untouched until the thread clears handed_ and a later WaitForThread
  // sees that.
  buffer_ = buffer_ == buffers_[0] ? buffers_[1] : buffers_[0];
  used_ = 0;
}

int PcapngWriter::WriteOut(uint8_t* data, int length) {
  if (finishPacket_ != nullptr) {
    // Whole blocks lie in data[0,length): each packet is finished in place.
    for (int at = 0; at + 12 <= length;) {
      uint32_t type = 0;
      uint32_t size = 0;
      for (int i = 3; i >= 0; --i) {
        type = (type << 8) | data[at + i];
        size = (size << 8) | data[at + 4 + i];
      }
      if (size < 12 || size > static_cast<uint32_t>(length - at)) break;
      if (type == PCAPNG_ENHANCED_PACKET) {
        const int captured = data[at + 20] | (data[at + 21] << 8) | (data[at + 22] << 16);
        // Packet data starts 28 bytes into the block, behind the header and four fields, and
        // finishPacket_ runs on whichever thread does the writing.
        finishPacket_(data + at + 28, captured);
      }
      at += static_cast<int>(size);
    }
  }
  // errno is cleared so that a failure which sets no errno can be told apart; it then yields -1.
  errno = 0;
  if (out_ != nullptr &&
      std::fwrite(data, 1, static_cast<size_t>(length), out_) == static_cast<size_t>(length) &&
      std::fflush(out_) == 0) {
    return 0;
  }
  return out_ == nullptr || errno == 0 ? -1 : errno;
}

void PcapngWriter::Fail(int error) {
  if (failed_) return;
  failed_ = true;
  // A negative error, one with no errno, reaches the callback as 0.
  if (failure_ != nullptr) failure_(context_, error < 0 ? 0 : error);
}

// Little-endian throughout: the byte-order magic tells readers so.
// Each through a local pointer: a store through uint8_t* may alias used_,
// which would be read and written again for every byte.
void PcapngWriter::Put16(uint32_t value) {
  uint8_t* at = buffer_ + used_;
  at[0] = static_cast<uint8_t>(value & 0xFF);
  at[1] = static_cast<uint8_t>((value >> 8) & 0xFF);
  used_ += 2;
}

void PcapngWriter::Put32(uint32_t value) {
  uint8_t* at = buffer_ + used_;
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>((value >> (8 * i)) & 0xFF);
  used_ += 4;
}

void PcapngWriter::PutBytes(const uint8_t* data, int n) {
  // Copies n bytes, then pads with zeros to a 4-byte boundary, so 5 bytes take 8.
  if (n > 0) std::memcpy(buffer_ + used_, data, static_cast<size_t>(n));
  used_ += n;
  while ((used_ & 3) != 0) buffer_[used_++] = 0;
}

void PcapngWriter::Start(uint32_t type) {
  // A block that might not fit behind the held ones sends them out first.
  if (used_ > PCAPNG_HOLD_MAX) HandOver();
  // blockStart_ marks where Finish writes the total length back.
  blockStart_ = used_;
  Put32(type);
  Put32(0);  // the total length, filled in by Finish
}

void PcapngWriter::PutOption(int code, const uint8_t* value, int n) {
  Put16(static_cast<uint32_t>(code));
  Put16(static_cast<uint32_t>(n));
  PutBytes(value, n);
}

void PcapngWriter::PutTextOption(int code, const char* text) {
  if (text == nullptr || text[0] == '\0') return;
  // Text is cut at PCAPNG_TEXT_MAX and no terminating zero is written; the option's length marks
  // its end.
  const size_t n = strnlen(text, PCAPNG_TEXT_MAX);
  PutOption(code, reinterpret_cast<const uint8_t*>(text), static_cast<int>(n));
}

void PcapngWriter::PutTimestamp(long long microseconds) {
  // Negative times are written as 0, with the high word first.
  const auto value = static_cast<uint64_t>(microseconds < 0 ? 0 : microseconds);
  Put32(static_cast<uint32_t>(value >> 32));
  Put32(static_cast<uint32_t>(value & 0xFFFFFFFFu));
}

int PcapngWriter::Finish(bool flush) {
  // total includes the trailing length: an interface description with no options is 8 + 8 + 4 =
  // 20.
  const int total = used_ - blockStart_ + 4;
  Put32(static_cast<uint32_t>(total));
  const int end = used_;
  // used_ is moved back to the length field only for the second Put32, then restored.
  used_ = blockStart_ + 4;
  Put32(static_cast<uint32_t>(total));
  used_ = end;
  if (failed_) {
    used_ = 0;
    return -1;
  }
  // Without flush, the block is only held unless the buffer now exceeds PCAPNG_HOLD_MAX.
  if (!flush) {
    if (used_ > PCAPNG_HOLD_MAX) HandOver();
    return failed_ ? -1 : 0;
  }
  return Flush();
}

int PcapngWriter::Flush() {
  // What the thread was handed goes first.
  WaitForThread();
  if (failed_) {
    used_ = 0;
    return -1;
  }
  // With nothing held there is no write and no flush.
  if (used_ == 0) return 0;
  const int error = WriteOut(buffer_, used_);
  used_ = 0;
  if (error == 0) return 0;
  Fail(error);
  return -1;
}

int PcapngWriter::Begin(const char* application, const char* comment, const char* interfaceName) {
  Start(PCAPNG_SECTION_HEADER);
  Put32(PCAPNG_BYTE_ORDER_MAGIC);
  Put16(1);  // version 1.0
  Put16(0);
  Put32(0xFFFFFFFFu);  // section length unknown
  Put32(0xFFFFFFFFu);
  PutTextOption(PCAPNG_OPT_COMMENT, comment);
  PutTextOption(PCAPNG_SHB_OS, kOs);
  PutTextOption(PCAPNG_SHB_APPLICATION, application);
  Put32(PCAPNG_OPT_END);
  // The section header is written out at once rather than held.
  if (Finish(true) != 0) return -1;

  Start(PCAPNG_INTERFACE_DESCRIPTION);
  Put16(LINKTYPE_RAW);
  Put16(0);
  Put32(0);  // no snapshot length: packets are kept whole
  // With no name the block has no options and needs no end-of-options word.
  if (interfaceName != nullptr && interfaceName[0] != '\0') {
    PutTextOption(PCAPNG_IF_NAME, interfaceName);
    Put32(PCAPNG_OPT_END);
  }
  return Finish(true);
}

int PcapngWriter::WritePacket(long long microseconds, const uint8_t* packet, int length) {
  // Lengths outside 1..PCAPNG_PACKET_MAX are refused before anything is copied.
  if (length < 1 || length > PCAPNG_PACKET_MAX) return -1;
  std::memcpy(PacketRoom(), packet, static_cast<size_t>(length));
  return CommitPacket(microseconds, length, true);
}

uint8_t* PcapngWriter::PacketRoom() {
  // This is the same test as in Start, so the CommitPacket that follows cannot hand the buffer
  // over between the copy and its header.
  if (used_ > PCAPNG_HOLD_MAX) HandOver();
  return buffer_ + PacketAt();
}

int PcapngWriter::CommitPacket(long long microseconds, int length, bool flush) {
  if (length < 1 || length > PCAPNG_PACKET_MAX) return -1;
  // The packet lies in place: the header goes in front of it.
  Start(PCAPNG_ENHANCED_PACKET);
  Put32(0);  // interface 0
  PutTimestamp(microseconds);
  Put32(static_cast<uint32_t>(length));
  Put32(static_cast<uint32_t>(length));
  // The packet is already in the buffer, so used_ just steps over it and pads to four.
  used_ += length;
  while ((used_ & 3) != 0) buffer_[used_++] = 0;
  if (Finish(flush) != 0) return -1;
  // packets_ counts committed packets for End's received option.
  ++packets_;
  return 0;
}

int PcapngWriter::End(long long microseconds, const char* comment) {
  Start(PCAPNG_INTERFACE_STATISTICS);
  Put32(0);
  PutTimestamp(microseconds);
  PutTextOption(PCAPNG_OPT_COMMENT, comment);
  uint8_t value[8];
  const auto end = static_cast<uint64_t>(microseconds < 0 ? 0 : microseconds);
  // Timestamps in options are stored as the high then the low 32 bits.
  for (int i = 0; i < 4; ++i) {
    value[i] = static_cast<uint8_t>((end >> (32 + 8 * i)) & 0xFF);
    value[4 + i] = static_cast<uint8_t>((end >> (8 * i)) & 0xFF);
  }
  PutOption(PCAPNG_ISB_END_TIME, value, 8);
  const auto count = static_cast<uint64_t>(packets_);
  // The count is one little-endian 64-bit value, unlike the end time's high-then-low words.
  for (int i = 0; i < 8; ++i) value[i] = static_cast<uint8_t>((count >> (8 * i)) & 0xFF);
  PutOption(PCAPNG_ISB_RECEIVED, value, 8);
  Put32(PCAPNG_OPT_END);
  const int written = Finish(true);
  // The thread is stopped only after the final Finish(true) has waited for it and written
  // everything held.
  StopThread();
  return written;
}
