/*
 * Tests CaptureReader on several kinds of input: pcap files built byte by byte in both byte orders
 * and both resolutions, damaged or foreign files, PcapngWriter's output, and a hand-built
 * big-endian pcapng file. ReadAll feeds a byte string through a temporary file and collects
 * packets until Next stops returning 1.
 */
#include "trace/capture_reader.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/support/testutil.h"
#include "trace/pcapng_writer.h"

namespace {

// Fields in the file's byte order.
void Add32(Bytes* b, uint32_t v, bool big) {
  // Big-endian writes the most significant byte first (shifts 24, 16, 8, 0), and little-endian
  // writes it last.
  for (int i = 0; i < 4; ++i) {
    const int shift = big ? 24 - 8 * i : 8 * i;
    b->push_back(static_cast<uint8_t>((v >> shift) & 0xFF));
  }
}
void Add16(Bytes* b, uint32_t v, bool big) {
  const uint8_t hi = static_cast<uint8_t>((v >> 8) & 0xFF);
  const uint8_t lo = static_cast<uint8_t>(v & 0xFF);
  b->push_back(big ? hi : lo);
  b->push_back(big ? lo : hi);
}

// Builds a 24-byte header (magic, version 2.4, zone, accuracy, snapshot length 65535, link type),
// then records of 3 and 1 bytes. Record n has seconds 1000+n, sub-second 250n, captured length n
// and original length n+10.
Bytes PcapFile(bool big, bool nano, int linkType) {
  Bytes b;
  Add32(&b, nano ? 0xA1B23C4D : 0xA1B2C3D4, big);
  Add16(&b, 2, big);
  Add16(&b, 4, big);
  Add32(&b, 0, big);
  Add32(&b, 0, big);
  Add32(&b, 65535, big);
  Add32(&b, static_cast<uint32_t>(linkType), big);
  for (int n : {3, 1}) {
    const auto u = static_cast<uint32_t>(n);
    Add32(&b, 1000 + u, big);  // seconds
    Add32(&b, 250 * u, big);   // micro- or nanoseconds
    Add32(&b, u, big);
    Add32(&b, u + 10, big);
    for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(0xA0 + i));
  }
  return b;
}

struct Read {
  int status;
  std::vector<CapturedPacket> packets;
  std::vector<Bytes> data;
  std::string error;
};

Read ReadAll(const Bytes& file) {
  FILE* f = TempFileWith(file);
  // CaptureReader holds record_, CAPTURE_RECORD_MAX bytes, inline, so it is made on the heap
  // rather than the stack.
  auto reader = std::make_unique<CaptureReader>(f);
  Read r;
  CapturedPacket p;
  while ((r.status = reader->Next(&p)) == 1) {
    r.packets.push_back(p);
    // The data is copied at once because p.data points into the reader's buffer, which the next
    // Next overwrites.
    r.data.emplace_back(p.data, p.data + p.length);
  }
  r.error = reader->error();
  std::fclose(f);
  return r;
}

TEST(CaptureReader, PcapInEitherByteOrderAndResolution) {
  for (bool big : {false, true}) {
    for (bool nano : {false, true}) {
      SCOPED_TRACE(std::string(big ? "big" : "little") + (nano ? " nano" : " micro"));
      const Read r = ReadAll(PcapFile(big, nano, 113));
      EXPECT_EQ(r.status, 0);
      ASSERT_EQ(r.packets.size(), 2u);
      EXPECT_EQ(r.packets[0].linkType, 113);
      // Record 3 has 1003 s and 750 units: as microseconds that adds 750000 ns, and as nanoseconds
      // it adds 750.
      EXPECT_EQ(r.packets[0].nanoseconds, 1003000000000LL + (nano ? 750 : 750000));
      EXPECT_EQ(r.packets[1].nanoseconds, 1001000000000LL + (nano ? 250 : 250000));
      EXPECT_EQ(r.data[0], (Bytes{0xA0, 0xA1, 0xA2}));
      EXPECT_EQ(r.data[1], (Bytes{0xA0}));
    }
  }
}

TEST(CaptureReader, ARecordCutShortEndsTheFile) {
  Bytes file = PcapFile(false, false, 1);
  // Drops the only data byte of the one-byte second record, so its read ends early and only the
  // first packet comes back, with status 0.
  file.pop_back();
  const Read r = ReadAll(file);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.packets.size(), 1u);
}

TEST(CaptureReader, RefusesWhatIsNoCapture) {
  // The inputs are an empty file, eight bytes matching no magic, and three bytes, too few for the
  // 4-byte magic.
  for (const Bytes& file : {Bytes{}, Bytes{1, 2, 3, 4, 5, 6, 7, 8}, Bytes{0xD4, 0xC3, 0xB2}}) {
    const Read r = ReadAll(file);
    EXPECT_EQ(r.status, -1);
    EXPECT_NE(r.error, "");
  }
}

TEST(CaptureReader, ReadsWhatThePcapngWriterWrites) {
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  // There is no failure callback, and End stops the writer's thread.
  auto writer = std::make_unique<PcapngWriter>(f, nullptr, nullptr);
  writer->Begin("a", "b", "c");
  const uint8_t packet[] = {0x45, 0, 0, 5, 9};
  writer->WritePacket(1234567, packet, 5);
  writer->WritePacket(1234999, packet, 3);
  writer->End(2000000, "end");
  const std::string text = StreamText(f);
  std::fclose(f);
  const Read r = ReadAll(Bytes(text.begin(), text.end()));
  EXPECT_EQ(r.status, 0) << r.error;
  ASSERT_EQ(r.packets.size(), 2u);
  EXPECT_EQ(r.packets[0].linkType, LINKTYPE_RAW);
  // The writer stores microseconds and no resolution option, so the reader's default of 10^6 units
  // per second turns 1234567 µs into 1234567000 ns.
  EXPECT_EQ(r.packets[0].nanoseconds, 1234567000LL);
  EXPECT_EQ(r.data[0], Bytes(packet, packet + 5));
  EXPECT_EQ(r.data[1], Bytes(packet, packet + 3));
}

// A big-endian pcapng section with two interfaces (nanosecond resolution
// on the second), an unknown block, a simple packet and enhanced packets.
TEST(CaptureReader, PcapngBigEndianWithInterfacesAndResolutions) {
  const bool big = true;
  Bytes b;
  // The section header is 28 bytes, with version 1.0, both section-length words all ones and no
  // options.
  Add32(&b, 0x0A0D0D0A, big);
  Add32(&b, 28, big);
  Add32(&b, 0x1A2B3C4D, big);
  Add16(&b, 1, big);
  Add16(&b, 0, big);
  Add32(&b, 0xFFFFFFFF, big);
  Add32(&b, 0xFFFFFFFF, big);
  Add32(&b, 28, big);
  // Interface 0: Ethernet, default microseconds.
  Add32(&b, 1, big);
  // This description is 20 bytes: header, link type 1 with the reserved field, snapshot length 0
  // and the trailing length, with no options.
  Add32(&b, 20, big);
  Add16(&b, 1, big);
  Add16(&b, 0, big);
  Add32(&b, 0, big);
  Add32(&b, 20, big);
  // Interface 1: cooked v2, if_tsresol 9 (nanoseconds).
  Add32(&b, 1, big);
  Add32(&b, 32, big);
  Add16(&b, 276, big);
  Add16(&b, 0, big);
  Add32(&b, 0, big);
  // Option if_tsresol carries one value byte, 9, padded to four, followed by the end-of-options
  // word.
  Add16(&b, 9, big);
  Add16(&b, 1, big);
  b.insert(b.end(), {9, 0, 0, 0});
  Add32(&b, 0, big);
  Add32(&b, 32, big);
  // A block of a type not read.
  Add32(&b, 0x00000BAD, big);
  // A 16-byte block with a one-word body; TakeBlock returns 0 for it and the loop moves on.
  Add32(&b, 16, big);
  Add32(&b, 0xDEADBEEF, big);
  Add32(&b, 16, big);
  // Enhanced packet on interface 1 at 5 s + 7 ns.
  Add32(&b, 6, big);
  Add32(&b, 36, big);
  // Interface id 1, then the 64-bit timestamp as high and low words.
  Add32(&b, 1, big);
  const uint64_t units = 5000000007ULL;
  Add32(&b, static_cast<uint32_t>(units >> 32), big);
  Add32(&b, static_cast<uint32_t>(units & 0xFFFFFFFF), big);
  // Captured and original lengths are 2, then two data bytes padded to four: 8 + 4 + 8 + 8 + 4 + 4
  // = 36.
  Add32(&b, 2, big);
  Add32(&b, 2, big);
  b.insert(b.end(), {0x11, 0x22, 0, 0});
  Add32(&b, 36, big);
  // Simple packet: interface 0.
  Add32(&b, 3, big);
  Add32(&b, 20, big);
  // The simple packet's length word is followed by its 3 bytes and one pad byte; it has no id, so
  // it takes interface 0 and that interface's Ethernet link type.
  Add32(&b, 3, big);
  b.insert(b.end(), {1, 2, 3, 0});
  Add32(&b, 20, big);
  const Read r = ReadAll(b);
  EXPECT_EQ(r.status, 0) << r.error;
  ASSERT_EQ(r.packets.size(), 2u);
  EXPECT_EQ(r.packets[0].linkType, 276);
  EXPECT_EQ(r.packets[0].nanoseconds, 5000000007LL);
  EXPECT_EQ(r.data[0], (Bytes{0x11, 0x22}));
  EXPECT_EQ(r.packets[1].linkType, 1);
  EXPECT_EQ(r.data[1], (Bytes{1, 2, 3}));

  // The two lengths of a block must agree.
  Bytes damaged = b;
  // This is the low byte of the simple packet's big-endian trailing length, so 20 becomes 24; the
  // enhanced packet is still read first, then Next fails.
  damaged[damaged.size() - 1] = 24;
  const Read bad = ReadAll(damaged);
  EXPECT_EQ(bad.status, -1);
  EXPECT_EQ(bad.packets.size(), 1u);
}

}  // namespace
