#include "trace/tcp_packet.h"

#include <cstring>

namespace {

constexpr int kEtherTypeIpv4 = 0x0800;
constexpr int kEtherTypeVlan = 0x8100;
constexpr int kEtherTypeQinQ = 0x88A8;
constexpr int kProtocolTcp = 6;

int Get16(const uint8_t* p) { return (p[0] << 8) | p[1]; }
uint32_t Get32(const uint8_t* p) {
  return (static_cast<uint32_t>(Get16(p)) << 16) | static_cast<uint32_t>(Get16(p + 2));
}

// Where the IPv4 packet starts in data[0,length) for linkType: its offset,
// or -1 when the packet carries no IPv4 (or the link type is not read), -2
// when the link header is cut short.
int Ipv4Offset(int linkType, const uint8_t* data, int length) {
  switch (linkType) {
    case LINKTYPE_ETHERNET: {
      int at = 12;
      for (;;) {
        if (length < at + 2) return -2;
        const int type = Get16(data + at);
        if (type == kEtherTypeVlan || type == kEtherTypeQinQ) {
          at += 4;
          continue;
        }
        return type == kEtherTypeIpv4 ? at + 2 : -1;
      }
    }
    case LINKTYPE_LINUX_SLL:
      if (length < 16) return -2;
      return Get16(data + 14) == kEtherTypeIpv4 ? 16 : -1;
    case LINKTYPE_LINUX_SLL2:
      if (length < 20) return -2;
      return Get16(data) == kEtherTypeIpv4 ? 20 : -1;
    case LINKTYPE_RAW:
    case LINKTYPE_IPV4:
      if (length < 1) return -2;
      return (data[0] >> 4) == 4 ? 0 : -1;
    default:
      return -1;
  }
}

}  // namespace

int DecodeTcpPacket(int linkType, const uint8_t* data, int length, TcpPacket* segment) {
  const int at = Ipv4Offset(linkType, data, length);
  if (at == -2) return -1;
  if (at < 0) return 0;
  const uint8_t* ip = data + at;
  const int captured = length - at;
  if (captured < 20) return -1;
  if ((ip[0] >> 4) != 4) return 0;
  const int headerLength = (ip[0] & 0x0F) * 4;
  const int totalLength = Get16(ip + 2);
  if (headerLength < 20 || totalLength < headerLength) return -1;
  if (ip[9] != kProtocolTcp) return 0;
  // A fragment (more to come, or not the first) holds no whole segment.
  if ((Get16(ip + 6) & 0x3FFF) != 0) return 0;
  // What follows the packet (Ethernet padding) is not part of it.
  const int kept = captured < totalLength ? captured : totalLength;
  if (kept < headerLength + 20) return -1;
  const uint8_t* tcp = ip + headerLength;
  const int tcpHeaderLength = (tcp[12] >> 4) * 4;
  if (tcpHeaderLength < 20 || headerLength + tcpHeaderLength > totalLength) return -1;
  if (kept < headerLength + tcpHeaderLength) return -1;
  std::memcpy(segment->sourceIp, ip + 12, 4);
  std::memcpy(segment->destinationIp, ip + 16, 4);
  segment->sourcePort = Get16(tcp);
  segment->destinationPort = Get16(tcp + 2);
  segment->sequence = Get32(tcp + 4);
  segment->acknowledgement = Get32(tcp + 8);
  segment->flags = tcp[13];
  segment->payload = tcp + tcpHeaderLength;
  segment->payloadLength = kept - headerLength - tcpHeaderLength;
  segment->payloadMissing = totalLength - kept;
  return 1;
}
