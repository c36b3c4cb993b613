// Finds the IPv4/TCP segment in a captured packet, whatever link it was
// captured on.
#ifndef TCPFLASH_TRACE_TCP_PACKET_H_
#define TCPFLASH_TRACE_TCP_PACKET_H_

#include <cstdint>

#include "trace/capture_format.h"

// The link types read: those of trace/capture_format.h.

struct TcpPacket {
  uint8_t sourceIp[4] = {};
  uint8_t destinationIp[4] = {};
  int sourcePort = 0;
  int destinationPort = 0;
  uint32_t sequence = 0;
  uint32_t acknowledgement = 0;
  uint8_t flags = 0;                 // TCP_SYN, ... (trace/tcp_segment.h)
  const uint8_t* payload = nullptr;  // payload[0,payloadLength), inside the packet
  int payloadLength = 0;
  // Payload bytes the segment carried that the capture did not keep.
  int payloadMissing = 0;
};

// Reads data[0,length), a packet captured on a link of linkType, into
// *segment. Returns 1 for an unfragmented IPv4 packet carrying TCP; 0 for
// any other packet, a link type not read included; -1 for one whose headers
// are cut short or malformed. Reads no byte outside data[0,length).
int DecodeTcpPacket(int linkType, const uint8_t* data, int length, TcpPacket* segment);

#endif  // TCPFLASH_TRACE_TCP_PACKET_H_
