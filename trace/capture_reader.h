// Reads the packets of a capture file: pcap (either byte order, microsecond
// or nanosecond timestamps) or pcapng (any byte order, sections and
// interfaces with their own link types and timestamp resolutions), as
// tcpdump, Wireshark and tcpflash --trace write them.
#ifndef TCPFLASH_TRACE_CAPTURE_READER_H_
#define TCPFLASH_TRACE_CAPTURE_READER_H_

#include <cstdint>
#include <cstdio>

// Longest block (pcapng) or packet record (pcap) read; a capture made with
// tcpdump's default snapshot length fits.
constexpr int CAPTURE_RECORD_MAX = 262144 + 1024;
// Interfaces per pcapng section told apart; packets of later ones are
// skipped.
constexpr int CAPTURE_INTERFACES_MAX = 64;

struct CapturedPacket {
  long long nanoseconds = 0;  // since 1970-01-01 UTC
  int linkType = 0;
  const uint8_t* data = nullptr;  // data[0,length), valid until the next Next
  int length = 0;                 // the bytes captured (maybe fewer than sent)
};

class CaptureReader {
 public:
  // Reads from in, which stays the caller's, from its current position.
  explicit CaptureReader(FILE* in);
  CaptureReader(const CaptureReader&) = delete;
  CaptureReader& operator=(const CaptureReader&) = delete;

  // Reads the next packet into *packet. Returns 1 read; 0 the file ended
  // (a record cut short by a process that died counts as the end); -1 the
  // file is no capture or is damaged, with error() saying why.
  int Next(CapturedPacket* packet);

  // Why Next returned -1 (empty before).
  const char* error() const { return error_; }

 private:
  enum class Format { kUnknown, kPcap, kPcapng };
  struct Interface {
    int linkType = 0;
    // Timestamp units per second, and whether they are a power of 2.
    long long unitsPerSecond = 1000000;
  };

  int Fail(const char* why);
  // Reads exactly n bytes into record_[at, at + n). Returns 1, 0 at the end
  // of the file (or when it ends within them), -1 when n does not fit.
  int ReadInto(int at, int n);
  int Start();
  int NextPcap(CapturedPacket* packet);
  int NextPcapng(CapturedPacket* packet);
  // The block in record_[0,length): reads a section header or an interface
  // description, or fills *packet from a packet block. Returns 1 for a
  // packet, 0 for a block that holds none, -1 damaged.
  int TakeBlock(uint32_t type, int length, CapturedPacket* packet);
  uint32_t U16(const uint8_t* p) const;
  uint32_t U32(const uint8_t* p) const;
  long long Nanoseconds(const Interface& interface, uint64_t units) const;

  FILE* in_;
  Format format_ = Format::kUnknown;
  bool swapped_ = false;  // the file's byte order is not little-endian
  Interface interfaces_[CAPTURE_INTERFACES_MAX];
  int interfaceCount_ = 0;
  const char* error_ = "";
  uint8_t record_[CAPTURE_RECORD_MAX];
};

#endif  // TCPFLASH_TRACE_CAPTURE_READER_H_
