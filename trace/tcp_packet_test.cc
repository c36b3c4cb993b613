/*
 * Checks DecodeTcpPacket on a segment built by BuildSegment behind each link header it reads, then
 * with Ethernet padding, a capture cut one byte short, packets carrying no whole TCP segment and
 * headers cut short.
 */
#include "trace/tcp_packet.h"

#include <gtest/gtest.h>

#include "tests/support/bytes.h"
#include "trace/pcapng_writer.h"
#include "trace/tcp_segment.h"

namespace {

// Fixed addresses, ports, numbers and flags the first test checks; the result is 40 header bytes
// plus the payload, checksums filled.
Bytes Ipv4Segment(const Bytes& payload) {
  SegmentHeader h;
  h.sourceIp[0] = 10;
  h.sourceIp[3] = 2;
  h.destinationIp[0] = 10;
  h.destinationIp[3] = 7;
  h.sourcePort = 51000;
  h.destinationPort = 6666;
  h.sequence = 77;
  h.acknowledgement = 99;
  h.flags = TCP_PSH | TCP_ACK;
  Bytes out(SEGMENT_HEADERS_SIZE + payload.size());
  BuildSegment(h, payload.data(), static_cast<int>(payload.size()), out.data());
  return out;
}

Bytes Behind(Bytes link, const Bytes& packet) {
  link.insert(link.end(), packet.begin(), packet.end());
  return link;
}

TEST(DecodeTcpPacket, EveryLinkTypeRead) {
  const Bytes ip = Ipv4Segment({0xFE, 1, 0xFF});
  Bytes ethernet(12, 0xAA);
  ethernet.insert(ethernet.end(), {0x08, 0x00});
  // A VLAN tag (0x8100, tag value 5) before the IPv4 type, which the decoder steps over four bytes
  // at a time.
  Bytes vlan(12, 0xAA);
  vlan.insert(vlan.end(), {0x81, 0x00, 0x00, 0x05, 0x08, 0x00});
  // Linux cooked header with the protocol at bytes 14-15 of 16; the second version puts it first
  // in 20 bytes.
  Bytes sll(14, 0);
  sll.insert(sll.end(), {0x08, 0x00});
  Bytes sll2 = {0x08, 0x00};
  sll2.resize(20, 0);
  const struct {
    int linkType;
    Bytes packet;
  } cases[] = {
      {LINKTYPE_ETHERNET, Behind(ethernet, ip)},
      {LINKTYPE_ETHERNET, Behind(vlan, ip)},
      {LINKTYPE_LINUX_SLL, Behind(sll, ip)},
      {LINKTYPE_LINUX_SLL2, Behind(sll2, ip)},
      {LINKTYPE_RAW, ip},
      {LINKTYPE_IPV4, ip},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.linkType);
    TcpPacket tcp;
    ASSERT_EQ(DecodeTcpPacket(c.linkType, c.packet.data(), static_cast<int>(c.packet.size()), &tcp),
              1);
    EXPECT_EQ(tcp.sourceIp[0], 10);
    EXPECT_EQ(tcp.destinationIp[3], 7);
    EXPECT_EQ(tcp.sourcePort, 51000);
    EXPECT_EQ(tcp.destinationPort, 6666);
    EXPECT_EQ(tcp.sequence, 77u);
    EXPECT_EQ(tcp.acknowledgement, 99u);
    EXPECT_EQ(tcp.flags, TCP_PSH | TCP_ACK);
    EXPECT_EQ(Bytes(tcp.payload, tcp.payload + tcp.payloadLength), (Bytes{0xFE, 1, 0xFF}));
    EXPECT_EQ(tcp.payloadMissing, 0);
  }
}

TEST(DecodeTcpPacket, EthernetPaddingAndCutCapturesAreTold) {
  const Bytes ip = Ipv4Segment({1, 2});
  Bytes ethernet(12, 0);
  ethernet.insert(ethernet.end(), {0x08, 0x00});
  Bytes padded = Behind(ethernet, ip);
  padded.resize(padded.size() + 4, 0);  // the minimum frame's padding
  TcpPacket tcp;
  // The IPv4 total length excludes the four trailing bytes, so only the two payload bytes count.
  ASSERT_EQ(DecodeTcpPacket(1, padded.data(), static_cast<int>(padded.size()), &tcp), 1);
  EXPECT_EQ(tcp.payloadLength, 2);
  // Cutting the last byte still decodes: one payload byte kept, one counted as missing.
  const Bytes cut(ip.begin(), ip.end() - 1);
  ASSERT_EQ(DecodeTcpPacket(LINKTYPE_RAW, cut.data(), static_cast<int>(cut.size()), &tcp), 1);
  EXPECT_EQ(tcp.payloadLength, 1);
  EXPECT_EQ(tcp.payloadMissing, 1);
}

TEST(DecodeTcpPacket, OtherPacketsAndDamage) {
  Bytes udp = Ipv4Segment({});
  udp[9] = 17;
  Bytes fragment = Ipv4Segment({1});
  // 0x20 sets more-fragments and clears don't-fragment, so the flags-and-offset mask is nonzero.
  fragment[6] = 0x20;  // more fragments
  Bytes ipv6 = Ipv4Segment({});
  ipv6[0] = 0x60;
  const Bytes arp = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x08, 0x06, 0, 0};
  const Bytes whole = Ipv4Segment({});
  // A whole IPv4 header but only 10 of the 20 TCP header bytes.
  const Bytes tiny(whole.begin(), whole.begin() + 30);
  // No TCP, no IPv4 or an unread link type gives 0; ten Ethernet bytes lack the type field and an
  // empty raw packet lacks the version byte, both -1.
  const struct {
    const char* name;
    int linkType;
    Bytes packet;
    int result;
  } cases[] = {
      {"udp", LINKTYPE_RAW, udp, 0},
      {"fragment", LINKTYPE_RAW, fragment, 0},
      {"ipv6", LINKTYPE_RAW, ipv6, 0},
      {"arp", LINKTYPE_ETHERNET, arp, 0},
      {"unknown link", 147, Ipv4Segment({}), 0},
      {"tcp header cut", LINKTYPE_RAW, tiny, -1},
      {"ethernet cut", LINKTYPE_ETHERNET, Bytes(10, 0), -1},
      {"empty", LINKTYPE_RAW, Bytes{}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TcpPacket tcp;
    EXPECT_EQ(DecodeTcpPacket(c.linkType, c.packet.data(), static_cast<int>(c.packet.size()), &tcp),
              c.result);
  }
}

}  // namespace
