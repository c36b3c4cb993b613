#include "trace/tcp_segment.h"

#include <gtest/gtest.h>

#include "tests/support/bytes.h"

namespace {

int Get16(const uint8_t* p) { return (p[0] << 8) | p[1]; }
uint32_t Get32(const uint8_t* p) {
  return (static_cast<uint32_t>(Get16(p)) << 16) | static_cast<uint32_t>(Get16(p + 2));
}

SegmentHeader Loopback(uint8_t flags) {
  SegmentHeader h;
  h.sourceIp[0] = 127;
  h.sourceIp[3] = 1;
  h.destinationIp[0] = 127;
  h.destinationIp[3] = 1;
  h.sourcePort = 40000;
  h.destinationPort = 6666;
  h.sequence = 0x01020304;
  h.acknowledgement = 0xA0B0C0D0;
  h.flags = flags;
  h.ipId = 7;
  return h;
}

// The TCP checksum as a receiver checks it: over the pseudo-header and the
// segment, the stored checksum included, it comes to 0.
uint16_t TcpCheck(const uint8_t* packet, int total) {
  // The pseudo-header holds the two addresses copied from packet[12,20), a zero byte, protocol 6
  // and the TCP length, total minus 20, as two big-endian bytes.
  uint8_t pseudo[12] = {};
  for (int i = 0; i < 8; ++i) pseudo[i] = packet[12 + i];
  pseudo[9] = 6;
  pseudo[10] = static_cast<uint8_t>((total - 20) >> 8);
  pseudo[11] = static_cast<uint8_t>((total - 20) & 0xFF);
  // The ~ undoes the complement that InternetChecksum applies, which turns its result back into a
  // partial sum that the segment's sum can go on from.
  const uint16_t pseudoSum = static_cast<uint16_t>(~InternetChecksum(pseudo, 12, 0));
  return InternetChecksum(packet + 20, total - 20, pseudoSum);
}

TEST(InternetChecksum, KnownVectors) {
  // RFC 1071's worked example: the sum 0xDDF2, its complement the checksum.
  const uint8_t words[] = {0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7};
  EXPECT_EQ(InternetChecksum(words, 8, 0), 0x220D);
  // An odd last byte counts as the high half of a word.
  const uint8_t odd[] = {0x12, 0x34, 0x56};
  // 0x1234 + 0x5600 = 0x6834, so 0x97CB is expected; the cast keeps 16 bits, since ~ works on the
  // int the sum is promoted to.
  EXPECT_EQ(InternetChecksum(odd, 3, 0), static_cast<uint16_t>(~(0x1234 + 0x5600)));
  // A well-known IPv4 header (checksum 0xB861).
  const uint8_t header[] = {0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
                            0x00, 0x00, 0xC0, 0xA8, 0x00, 0x01, 0xC0, 0xA8, 0x00, 0xC7};
  EXPECT_EQ(InternetChecksum(header, 20, 0), 0xB861);
  // An empty range sums to 0, so its checksum is the complement 0xFFFF.
  EXPECT_EQ(InternetChecksum(nullptr, 0, 0), 0xFFFF);
}

TEST(BuildSegment, SynLayout) {
  uint8_t out[SEGMENT_HEADERS_SIZE];
  ASSERT_EQ(BuildSegment(Loopback(TCP_SYN), nullptr, 0, out), 40);
  const Bytes expectedIp = {0x45, 0x00, 0x00, 0x28, 0x00, 0x07, 0x40, 0x00, 0x40, 0x06};
  EXPECT_EQ(Bytes(out, out + 10), expectedIp);
  EXPECT_EQ(Bytes(out + 12, out + 20), (Bytes{127, 0, 0, 1, 127, 0, 0, 1}));
  // A header that holds its own checksum sums to 0, so this checks bytes 10 and 11 without stating
  // their value.
  EXPECT_EQ(InternetChecksum(out, 20, 0), 0) << "the IPv4 header checks";
  EXPECT_EQ(Get16(out + 20), 40000);
  EXPECT_EQ(Get16(out + 22), 6666);
  EXPECT_EQ(Get32(out + 24), 0x01020304u);
  EXPECT_EQ(Get32(out + 28), 0u) << "no acknowledgement number without ACK";
  EXPECT_EQ(out[32], 0x50) << "five words of header";
  EXPECT_EQ(out[33], TCP_SYN);
  // The window field is always written as 65535.
  EXPECT_EQ(Get16(out + 34), 65535);
  EXPECT_EQ(TcpCheck(out, 40), 0);
}

TEST(BuildSegment, PayloadAndChecksumsForEveryLength) {
  const Bytes payload = RandomImage(1501, 3);
  // The static buffer keeps 1541 bytes off the stack; each build overwrites it from the start.
  static uint8_t out[SEGMENT_HEADERS_SIZE + 1501];
  // Odd lengths such as 1, 3 and 1501 end in a zero-padded byte in the TCP sum, and even ones do
  // not.
  for (int n : {1, 2, 3, 4, 749, 1500, 1501}) {
    SCOPED_TRACE(n);
    ASSERT_EQ(BuildSegment(Loopback(TCP_PSH | TCP_ACK), payload.data(), n, out), 40 + n);
    // The IPv4 total length counts both headers, so it is 40 + n.
    EXPECT_EQ(Get16(out + 2), 40 + n);
    EXPECT_EQ(Get32(out + 28), 0xA0B0C0D0u);
    EXPECT_EQ(Bytes(out + 40, out + 40 + n), Bytes(payload.begin(), payload.begin() + n));
    EXPECT_EQ(InternetChecksum(out, 20, 0), 0);
    EXPECT_EQ(TcpCheck(out, 40 + n), 0);
  }
}

TEST(BuildSegment, ChecksumsFilledInLaterAreTheSame) {
  const Bytes payload = RandomImage(777, 9);
  Bytes whole(SEGMENT_HEADERS_SIZE + 777);
  Bytes later(SEGMENT_HEADERS_SIZE + 777);
  ASSERT_EQ(BuildSegment(Loopback(TCP_PSH | TCP_ACK), payload.data(), 777, whole.data()), 817);
  ASSERT_EQ(BuildSegmentUnchecked(Loopback(TCP_PSH | TCP_ACK), payload.data(), 777, later.data()),
            817);
  // Offsets 10 and 36 are the IPv4 and TCP checksum fields, which the unchecked build leaves 0.
  EXPECT_EQ(Get16(later.data() + 10), 0);
  EXPECT_EQ(Get16(later.data() + 36), 0);
  FillChecksums(later.data(), 817);
  EXPECT_EQ(later, whole);
  FillChecksums(later.data(), 817);
  EXPECT_EQ(later, whole) << "filling in twice changes nothing";
}

TEST(BuildSegment, RefusesLengthsNoPacketCarries) {
  uint8_t out[SEGMENT_HEADERS_SIZE] = {};
  EXPECT_EQ(BuildSegment(Loopback(TCP_ACK), nullptr, -1, out), -1);
  // One byte more than SEGMENT_PAYLOAD_MAX would make the total 65536, which the 16-bit length
  // field cannot hold.
  EXPECT_EQ(BuildSegment(Loopback(TCP_ACK), nullptr, SEGMENT_PAYLOAD_MAX + 1, out), -1);
  // out starts zeroed, so a first byte still 0 after both refused calls shows that neither of them
  // wrote.
  EXPECT_EQ(out[0], 0) << "nothing written";
}

}  // namespace
