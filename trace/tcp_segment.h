// IPv4/TCP packets made up from what one side of a connection saw, for a
// capture file that network tools read as if it had been taken on the wire.
#ifndef TCPFLASH_TRACE_TCP_SEGMENT_H_
#define TCPFLASH_TRACE_TCP_SEGMENT_H_

#include <cstdint>

// TCP header flags.
constexpr uint8_t TCP_FIN = 0x01;
constexpr uint8_t TCP_SYN = 0x02;
constexpr uint8_t TCP_RST = 0x04;
constexpr uint8_t TCP_PSH = 0x08;
constexpr uint8_t TCP_ACK = 0x10;

// An IPv4 header and a TCP header, both without options.
constexpr int IPV4_HEADER_SIZE = 20;
constexpr int TCP_HEADER_SIZE = 20;
constexpr int SEGMENT_HEADERS_SIZE = IPV4_HEADER_SIZE + TCP_HEADER_SIZE;
// The most payload one IPv4 packet carries (its total length is 16 bits).
constexpr int SEGMENT_PAYLOAD_MAX = 65535 - SEGMENT_HEADERS_SIZE;

struct SegmentHeader {
  uint8_t sourceIp[4] = {};  // network byte order, as EndpointAddress::ip
  uint8_t destinationIp[4] = {};
  int sourcePort = 0;
  int destinationPort = 0;
  uint32_t sequence = 0;
  uint32_t acknowledgement = 0;  // sent as 0 unless flags has TCP_ACK
  uint8_t flags = 0;
  int ipId = 0;  // the IPv4 identification field's low 16 bits
};

// The Internet checksum (RFC 1071) of data[0,n), added to the partial sum
// start (0 for none): the one's complement of the one's complement sum of
// the 16-bit big-endian words, an odd last byte padded with zero.
uint16_t InternetChecksum(const uint8_t* data, int n, uint32_t start);

// Writes the IPv4 packet carrying header's TCP segment with payload[0,n) to
// out[0,result), both checksums filled in. Reads only payload[0,n); out must
// hold SEGMENT_HEADERS_SIZE + n bytes and must not overlap payload. Returns
// SEGMENT_HEADERS_SIZE + n, or -1 with nothing written when n is below 0 or
// above SEGMENT_PAYLOAD_MAX.
int BuildSegment(const SegmentHeader& header, const uint8_t* payload, int n, uint8_t* out);

// The same, with both checksum fields left 0 for FillChecksums to fill in
// later (on another thread).
int BuildSegmentUnchecked(const SegmentHeader& header, const uint8_t* payload, int n, uint8_t* out);

// Fills in the IPv4 header checksum and the TCP checksum of the packet
// packet[0,length) that BuildSegmentUnchecked made. Reads and writes only
// packet[0,length); a packet too short for both headers is left alone.
void FillChecksums(uint8_t* packet, int length);

#endif  // TCPFLASH_TRACE_TCP_SEGMENT_H_
