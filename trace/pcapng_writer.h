// Writes a capture file in pcapng, the format Wireshark, tshark and tcpdump
// read: one section with one interface of raw IPv4 packets, microsecond
// timestamps. Blocks reach the file whole, never in part, so that a process
// that dies leaves a file that reads up to its last block written out.
// Every block is written out at once, except the packets its caller holds
// back (a burst of sends), which go out with the next block written out, by
// Flush, or when the writer's buffer is full. A full buffer of held packets
// is written by a thread of the writer's own while the caller fills the
// other buffer: the copy into the file then costs the caller nothing. Every
// other write happens on the caller's thread, after the thread's.
#ifndef TCPFLASH_TRACE_PCAPNG_WRITER_H_
#define TCPFLASH_TRACE_PCAPNG_WRITER_H_

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>

#include "trace/capture_format.h"

// Longest packet a block carries, and longest option text (longer texts are
// cut there).
constexpr int PCAPNG_PACKET_MAX = 65535;
constexpr int PCAPNG_TEXT_MAX = 4096;
// Packets held back in the writer until it writes them out.
constexpr int PCAPNG_HOLD_MAX = 256 * 1024;
// The largest block: an enhanced packet block around the largest packet,
// or a section header with three texts of the longest kind.
constexpr int PCAPNG_BLOCK_MAX = PCAPNG_PACKET_MAX + 1024 + 3 * PCAPNG_TEXT_MAX;

// Told once, on the first write that fails: error is the errno of the
// failure (0 when there was none to read).
using PcapngFailure = void (*)(void* context, int error);

class PcapngWriter {
 public:
  // Writes to out, which stays the caller's and is neither closed nor
  // repositioned (null: every write fails). failure, when not null, is
  // called with context on the first failed write; later writes are then
  // skipped.
  PcapngWriter(FILE* out, PcapngFailure failure, void* context);
  // Waits for the writer's thread, if it runs; writes nothing more.
  ~PcapngWriter();
  PcapngWriter(const PcapngWriter&) = delete;
  PcapngWriter& operator=(const PcapngWriter&) = delete;

  // Writes to out from here on (the caller's, as in the constructor).
  void SetOutput(FILE* out) { out_ = out; }

  // finish (null: none) completes each packet just before it is written out,
  // packet[0,length) in place, on whichever thread writes it: work a packet
  // needs (its checksums) that the caller's thread is spared.
  using PacketFinish = void (*)(uint8_t* packet, int length);
  void SetPacketFinish(PacketFinish finish) { finishPacket_ = finish; }

  // Writes the section header (application names the program and its
  // version, comment says what the capture holds; either may be null) and
  // the description of interface 0 (LINKTYPE_RAW, named interfaceName when
  // not null). Returns 0, or -1 when the write failed.
  int Begin(const char* application, const char* comment, const char* interfaceName);

  // Writes packet[0,length) as captured on interface 0 at microseconds
  // since 1970-01-01 UTC, together with any packets held back. Reads only
  // packet[0,length). Returns 0; -1 when length is below 1 or above
  // PCAPNG_PACKET_MAX (nothing written) or the write failed.
  int WritePacket(long long microseconds, const uint8_t* packet, int length);

  // Room for the next packet, PCAPNG_PACKET_MAX bytes, inside the writer:
  // a packet made there and committed with CommitPacket is not copied.
  uint8_t* PacketRoom();
  // Takes the packet of length bytes made in PacketRoom() as captured at
  // microseconds: written out with those held back when flush is set, else
  // held back (written out once the held packets reach PCAPNG_HOLD_MAX
  // bytes). Returns 0; -1 when length is below 1 or above PCAPNG_PACKET_MAX
  // (nothing taken) or a write failed.
  int CommitPacket(long long microseconds, int length, bool flush);

  // Writes out the packets held back. Returns 0, or -1 when the write failed.
  int Flush();

  // Writes the statistics of interface 0 at microseconds with comment (not
  // null) and the packet count so far: the capture's closing words. Ends
  // the writer's thread. Returns 0, or -1 when the write failed.
  int End(long long microseconds, const char* comment);

  // True once a write failed.
  bool failed() const { return failed_; }
  long long packets() const { return packets_; }

 private:
  // Block assembly in buffer_ behind the held blocks: Start opens a block
  // of type, Put* append, PutOption appends one option (padded), Finish
  // closes the block and, with flush, writes out everything.
  void Start(uint32_t type);
  void Put16(uint32_t value);
  void Put32(uint32_t value);
  void PutBytes(const uint8_t* data, int n);
  void PutOption(int code, const uint8_t* value, int n);
  void PutTextOption(int code, const char* text);
  void PutTimestamp(long long microseconds);
  int Finish(bool flush);
  // Packet block header and the packet's first byte in the buffer.
  int PacketAt() const { return used_ + 28; }
  // Hands the buffer being filled to the writer's thread (after its last
  // write ended) and goes on in the other one; writes it here when the
  // thread cannot start.
  void HandOver();
  // Waits until the thread wrote what it was handed, and tells a failure.
  void WaitForThread();
  // Finishes the packets of the whole blocks in data[0,length), writes them
  // out and flushes them. Returns 0, or the errno of the failure (-1 when
  // there was none to read).
  int WriteOut(uint8_t* data, int length);
  // Marks the writer failed and tells it, once.
  void Fail(int error);
  void ThreadLoop();
  void StopThread();

  FILE* out_;
  PcapngFailure failure_;
  void* context_;
  PacketFinish finishPacket_ = nullptr;
  bool failed_ = false;
  long long packets_ = 0;
  int used_ = 0;        // bytes in buffer_: held blocks, then the open one
  int blockStart_ = 0;  // where the open block starts
  // The buffer being filled: one of buffers_, the other one the thread's.
  // Left uninitialized: a writer that writes little touches few pages of
  // them (a static one, unused, costs no memory at all).
  uint8_t* buffer_;
  uint8_t buffers_[2][PCAPNG_HOLD_MAX + PCAPNG_BLOCK_MAX];

  // The writer's thread, started with the first buffer handed over. Under
  // mutex_: what it was handed (null: nothing, it is idle), the outcome of
  // its last write, and the request to end.
  std::thread thread_;
  bool threadFailedToStart_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  uint8_t* handed_ = nullptr;
  int handedLength_ = 0;
  int threadError_ = 0;  // 0: no failure
  bool stop_ = false;
};

#endif  // TCPFLASH_TRACE_PCAPNG_WRITER_H_
