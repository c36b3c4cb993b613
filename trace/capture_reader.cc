/*
 * Reads packets from pcap or pcapng files, one at a time, into a single record buffer. The first
 * Next call runs Start, which tells the format from the first word; for pcap, Start also reads the
 * file header and sets up the one interface, and for pcapng, Next then reads the rest of the first
 * section header. Later calls go to NextPcap or NextPcapng, and NextPcapng loops over blocks,
 * handing each to TakeBlock to record interfaces or fill a packet. swapped_ decides how U16 and
 * U32 read every field. A returned packet's data points into record_, so the next call overwrites
 * it.
 */
#include "trace/capture_reader.h"

#include <cstring>

#include "trace/capture_format.h"

namespace {

// Reverses the byte order of a 32-bit word: 0x11223344 becomes 0x44332211.
uint32_t Swap32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

// Reads little-endian whatever swapped_ says, for magics that are compared in both orders.
uint32_t Little32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

CaptureReader::CaptureReader(FILE* in) : in_(in), record_() {}

int CaptureReader::Fail(const char* why) {
  error_ = why;
  return -1;
}

uint32_t CaptureReader::U16(const uint8_t* p) const {
  return swapped_ ? (static_cast<uint32_t>(p[0]) << 8) | p[1]
                  : static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8);
}

uint32_t CaptureReader::U32(const uint8_t* p) const {
  const uint32_t v = Little32(p);
  return swapped_ ? Swap32(v) : v;
}

int CaptureReader::ReadInto(int at, int n) {
  // Refuses any span that would run past record_, so no length found in the file can make a read
  // land beyond it.
  if (n < 0 || at < 0 || at + n > CAPTURE_RECORD_MAX) return -1;
  // A request for zero bytes counts as read without touching the file.
  if (n == 0) return 1;
  return std::fread(record_ + at, 1, static_cast<size_t>(n), in_) == static_cast<size_t>(n) ? 1 : 0;
}

// Splits units into whole seconds and a remainder. At 10^9 units per second, 5000000007 units give
// 5 s and 7, so 5000000007 ns; at 10^6 per second, a remainder of 750 gives 750000 ns.
long long CaptureReader::Nanoseconds(const Interface& interface, uint64_t units) const {
  const auto perSecond = static_cast<uint64_t>(interface.unitsPerSecond);
  const uint64_t seconds = units / perSecond;
  const uint64_t rest = units % perSecond;
  // Within a second: through long double, as rest * 10^9 may not fit 64 bits.
  const auto fraction = static_cast<uint64_t>(static_cast<long double>(rest) * 1e9L /
                                              static_cast<long double>(perSecond));
  return static_cast<long long>(seconds * 1000000000ULL + fraction);
}

int CaptureReader::Start() {
  if (in_ == nullptr) return Fail("no file");
  const int got = ReadInto(0, 4);
  if (got != 1) return Fail("the file is empty or shorter than any capture");
  // The pcapng section type reads the same in either byte order, so it is compared before any
  // order is known.
  const uint32_t magic = Little32(record_);
  if (magic == PCAPNG_SECTION_HEADER) {
    format_ = Format::kPcapng;
    return 1;
  }
  if (magic == PCAP_MAGIC_MICRO || magic == PCAP_MAGIC_NANO || Swap32(magic) == PCAP_MAGIC_MICRO ||
      Swap32(magic) == PCAP_MAGIC_NANO) {
    // The magic read little-endian matches only in a little-endian file; otherwise its swapped
    // form matched, and every later field is swapped.
    swapped_ = magic != PCAP_MAGIC_MICRO && magic != PCAP_MAGIC_NANO;
    const bool nano = (swapped_ ? Swap32(magic) : magic) == PCAP_MAGIC_NANO;
    if (ReadInto(4, 20) != 1) return Fail("the pcap file header is cut short");
    // The link type is the header's last word, at offset 20, and only its low 16 bits are taken.
    interfaces_[0].linkType = static_cast<int>(U32(record_ + 20) & 0xFFFF);
    // A pcap file has one interface, index 0, whose unit follows the magic.
    interfaces_[0].unitsPerSecond = nano ? 1000000000LL : 1000000LL;
    interfaceCount_ = 1;
    format_ = Format::kPcap;
    return 1;
  }
  return Fail("not a capture file (neither pcap nor pcapng)");
}

int CaptureReader::Next(CapturedPacket* packet) {
  if (format_ == Format::kUnknown) {
    const int started = Start();
    if (started != 1) return started;
    // For pcapng, Start has read only the block type, into record_[0,4).
    if (format_ == Format::kPcapng) {
      // The section header's type is read: the rest of its block follows.
      const int got = ReadInto(4, 8);
      if (got != 1) return Fail("the pcapng section header is cut short");
      // The byte-order magic sits at offset 8, behind the type and the block length, and it tells
      // the order in which that length must be read.
      const uint32_t order = Little32(record_ + 8);
      if (order != PCAPNG_BYTE_ORDER_MAGIC && Swap32(order) != PCAPNG_BYTE_ORDER_MAGIC) {
        return Fail("the pcapng section header has no byte-order magic");
      }
      swapped_ = order != PCAPNG_BYTE_ORDER_MAGIC;
      const auto length = static_cast<int>(U32(record_ + 4));
      // 28 bytes is the smallest section header: type, length, magic, version and section length
      // make 24, plus the trailing length.
      if (length < 28 || length % 4 != 0 || ReadInto(12, length - 12) == -1) {
        return Fail("the pcapng section header has a bad length");
      }
      // Interfaces are numbered per section, starting from zero.
      interfaceCount_ = 0;
    }
  }
  return format_ == Format::kPcap ? NextPcap(packet) : NextPcapng(packet);
}

int CaptureReader::NextPcap(CapturedPacket* packet) {
  // A record header cut short counts as the end of the file, not as damage.
  if (ReadInto(0, 16) != 1) return 0;
  const uint32_t captured = U32(record_ + 8);
  // The 16-byte record header and the data must fit in record_ together.
  if (captured > static_cast<uint32_t>(CAPTURE_RECORD_MAX - 16)) {
    return Fail("a pcap record is larger than any packet");
  }
  const int got = ReadInto(16, static_cast<int>(captured));
  if (got != 1) return 0;
  // Seconds and the sub-second part are joined into units of the interface: 1003 s and 750 µs give
  // 1003000750 units.
  const uint64_t units =
      static_cast<uint64_t>(U32(record_)) * static_cast<uint64_t>(interfaces_[0].unitsPerSecond) +
      U32(record_ + 4);
  packet->nanoseconds = Nanoseconds(interfaces_[0], units);
  packet->linkType = interfaces_[0].linkType;
  // The data lies behind the 16-byte record header.
  packet->data = record_ + 16;
  packet->length = static_cast<int>(captured);
  return 1;
}

int CaptureReader::NextPcapng(CapturedPacket* packet) {
  for (;;) {
    if (ReadInto(0, 8) != 1) return 0;
    // The type is first read little-endian, because a section header's type reads alike in both
    // orders and the new section may use another order.
    uint32_t type = Little32(record_);
    if (type == PCAPNG_SECTION_HEADER) {
      // A new section may change the byte order: its magic tells.
      if (ReadInto(8, 4) != 1) return 0;
      // The byte-order magic is the only field read before the order is known.
      const uint32_t order = Little32(record_ + 8);
      if (order != PCAPNG_BYTE_ORDER_MAGIC && Swap32(order) != PCAPNG_BYTE_ORDER_MAGIC) {
        return Fail("a pcapng section header has no byte-order magic");
      }
      swapped_ = order != PCAPNG_BYTE_ORDER_MAGIC;
      const auto length = static_cast<long long>(U32(record_ + 4));
      if (length < 28 || length % 4 != 0 || length > CAPTURE_RECORD_MAX) {
        return Fail("a pcapng section header has a bad length");
      }
      if (ReadInto(12, static_cast<int>(length) - 12) != 1) return 0;
      // Interface numbering starts again, since the old section's interfaces no longer apply.
      interfaceCount_ = 0;
      continue;
    }
    // Any other block uses the current section's order, so its type and length are read again
    // through U32.
    type = U32(record_);
    const uint32_t length = U32(record_ + 4);
    if (length < 12 || length % 4 != 0) return Fail("a pcapng block has a bad length");
    // A non-packet block too long for record_ is skipped by seeking past its remaining length
    // minus 8 bytes. A packet block that long is reported as damage.
    if (length > static_cast<uint32_t>(CAPTURE_RECORD_MAX)) {
      // Not a block this reader takes apart: skipped whole.
      if (type == PCAPNG_ENHANCED_PACKET || type == PCAPNG_SIMPLE_PACKET ||
          type == PCAPNG_OBSOLETE_PACKET) {
        return Fail("a pcapng packet block is larger than any packet");
      }
      // A failed seek counts as the end of the file.
      if (std::fseek(in_, static_cast<long>(length) - 8, SEEK_CUR) != 0) return 0;
      continue;
    }
    if (ReadInto(8, static_cast<int>(length) - 8) != 1) return 0;
    // The trailing length, in the block's last four bytes, must repeat the leading one.
    if (U32(record_ + length - 4) != length) return Fail("a pcapng block's two lengths differ");
    const int taken = TakeBlock(type, static_cast<int>(length), packet);
    // A block without a packet returns 0, and the loop reads the next block.
    if (taken != 0) return taken;
  }
}

int CaptureReader::TakeBlock(uint32_t type, int length, CapturedPacket* packet) {
  // The body lies between the 8-byte header and the 4-byte trailing length.
  const uint8_t* body = record_ + 8;
  const int bodyLength = length - 12;
  if (type == PCAPNG_INTERFACE_DESCRIPTION) {
    if (bodyLength < 8) return Fail("a pcapng interface description is cut short");
    Interface interface;
    // The body holds the link type (16 bits), a reserved field (16 bits) and the snapshot length
    // (32 bits), with options from offset 8.
    interface.linkType = static_cast<int>(U16(body));
    for (int at = 8; at + 4 <= bodyLength;) {
      const auto code = static_cast<int>(U16(body + at));
      const auto size = static_cast<int>(U16(body + at + 2));
      // The end-of-options code, or an option that runs past the body, stops the scan; the
      // interface keeps what was read so far.
      if (code == 0 || at + 4 + size > bodyLength) break;
      // With the top bit clear the unit is 10^-exponent s, and with it set the unit is 2^-exponent
      // s; a value of 9 gives 10^9 units per second.
      if (code == PCAPNG_IF_TSRESOL && size >= 1) {
        const uint8_t resolution = body[at + 4];
        const int exponent = resolution & 0x7F;
        // Beyond 10^18 or 2^62 a second's units no longer fit.
        if (((resolution & 0x80) != 0 && exponent > 62) ||
            ((resolution & 0x80) == 0 && exponent > 18)) {
          return Fail("a pcapng interface has a timestamp resolution beyond any clock");
        }
        long long units = 1;
        for (int i = 0; i < exponent; ++i) units *= (resolution & 0x80) != 0 ? 2 : 10;
        interface.unitsPerSecond = units;
      }
      // Option values are padded to a multiple of four, so a 1-byte value takes 4 and the next
      // option starts 8 bytes on.
      at += 4 + ((size + 3) & ~3);
    }
    // Interfaces past CAPTURE_INTERFACES_MAX are counted but not stored, so their ids count as
    // known and their packets are skipped below.
    if (interfaceCount_ < CAPTURE_INTERFACES_MAX) interfaces_[interfaceCount_] = interface;
    ++interfaceCount_;
    return 0;
  }
  int interfaceId = 0;
  uint64_t units = 0;
  int at = 0;
  int captured = 0;
  if (type == PCAPNG_ENHANCED_PACKET || type == PCAPNG_OBSOLETE_PACKET) {
    if (bodyLength < 20) return Fail("a pcapng packet block is cut short");
    // The enhanced block's interface id is a full word, while the obsolete block's id is the first
    // 16 bits of that word; both put the timestamp at offset 4.
    interfaceId = static_cast<int>(type == PCAPNG_ENHANCED_PACKET ? U32(body) : U16(body));
    // The timestamp is stored high word first: 5000000007 units are stored as the words 1 and
    // 705032711.
    units = (static_cast<uint64_t>(U32(body + 4)) << 32) | U32(body + 8);
    captured = static_cast<int>(U32(body + 12));
    at = 20;
  } else if (type == PCAPNG_SIMPLE_PACKET) {
    if (bodyLength < 4) return Fail("a pcapng packet block is cut short");
    // A simple packet block has no interface id and no timestamp, so it goes to interface 0 at
    // time 0.
    captured = static_cast<int>(U32(body));
    at = 4;
  } else {
    return 0;
  }
  // A count that is negative as an int, or that reaches beyond the body, is damage.
  if (captured < 0 || captured > bodyLength - at) {
    return Fail("a pcapng packet block holds less than it says");
  }
  // The id names an interface not yet described: this is damage if none has been described, and
  // otherwise the packet is skipped.
  if (interfaceId >= interfaceCount_) {
    if (interfaceCount_ == 0) return Fail("a pcapng packet comes before any interface");
    return 0;
  }
  // The interface was described but not stored, so the packet is skipped.
  if (interfaceId >= CAPTURE_INTERFACES_MAX) return 0;
  const Interface& interface = interfaces_[interfaceId];
  packet->nanoseconds = Nanoseconds(interface, units);
  packet->linkType = interface.linkType;
  packet->data = body + at;
  packet->length = captured;
  return 1;
}
