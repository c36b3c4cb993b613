#include "trace/tcp_segment.h"

#include <cstring>

namespace {

constexpr uint8_t kProtocolTcp = 6;
constexpr uint8_t kTimeToLive = 64;
// Every segment offers the most a header without options can.
constexpr int kWindow = 65535;

void Put16(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>((value >> 8) & 0xFF);
  out[1] = static_cast<uint8_t>(value & 0xFF);
}

void Put32(uint8_t* out, uint32_t value) {
  Put16(out, value >> 16);
  Put16(out + 2, value & 0xFFFF);
}

bool LittleEndian() {
  const uint16_t one = 1;
  uint8_t first = 0;
  std::memcpy(&first, &one, 1);
  return first == 1;
}

// Sum of the 16-bit big-endian words of data[0,n) on top of sum, folded to
// 16 bits. The one's complement sum does not depend on byte order or word
// width, so the words are added eight bytes at a time in the machine's order
// and the sum's two bytes swapped at the end when that order is
// little-endian.
uint32_t AddWords(const uint8_t* data, int n, uint32_t sum) {
  // Eight bytes at a time into four sums side by side (the additions do not
  // wait on each other), each carry added back in (end-around carry).
  const auto add = [](uint64_t total, uint64_t word) {
    total += word;
    return total + (total < word ? 1 : 0);
  };
  uint64_t sums[4] = {};
  int i = 0;
  for (; i + 32 <= n; i += 32) {
    uint64_t words[4];
    std::memcpy(words, data + i, 32);
    for (int k = 0; k < 4; ++k) sums[k] = add(sums[k], words[k]);
  }
  uint64_t sum64 = add(add(sums[0], sums[1]), add(sums[2], sums[3]));
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, data + i, 8);
    sum64 = add(sum64, word);
  }
  uint64_t wide = (sum64 & 0xFFFFFFFFu) + (sum64 >> 32);
  while ((wide >> 16) != 0) wide = (wide & 0xFFFF) + (wide >> 16);
  if (LittleEndian()) wide = ((wide & 0xFF) << 8) | (wide >> 8);
  wide += sum;
  for (; i + 1 < n; i += 2) wide += static_cast<uint32_t>((data[i] << 8) | data[i + 1]);
  if (i < n) wide += static_cast<uint32_t>(data[i] << 8);
  while ((wide >> 16) != 0) wide = (wide & 0xFFFF) + (wide >> 16);
  return static_cast<uint32_t>(wide);
}

}  // namespace

uint16_t InternetChecksum(const uint8_t* data, int n, uint32_t start) {
  const uint32_t sum = AddWords(data, n > 0 ? n : 0, start);
  return static_cast<uint16_t>(~sum & 0xFFFF);
}

int BuildSegmentUnchecked(const SegmentHeader& header, const uint8_t* payload, int n,
                          uint8_t* out) {
  if (n < 0 || n > SEGMENT_PAYLOAD_MAX) return -1;
  const int total = SEGMENT_HEADERS_SIZE + n;
  uint8_t* ip = out;
  ip[0] = 0x45;  // version 4, five words of header
  ip[1] = 0;
  Put16(ip + 2, static_cast<uint32_t>(total));
  Put16(ip + 4, static_cast<uint32_t>(header.ipId & 0xFFFF));
  Put16(ip + 6, 0x4000);  // don't fragment
  ip[8] = kTimeToLive;
  ip[9] = kProtocolTcp;
  Put16(ip + 10, 0);
  std::memcpy(ip + 12, header.sourceIp, 4);
  std::memcpy(ip + 16, header.destinationIp, 4);

  uint8_t* tcp = out + IPV4_HEADER_SIZE;
  Put16(tcp, static_cast<uint32_t>(header.sourcePort & 0xFFFF));
  Put16(tcp + 2, static_cast<uint32_t>(header.destinationPort & 0xFFFF));
  Put32(tcp + 4, header.sequence);
  Put32(tcp + 8, (header.flags & TCP_ACK) != 0 ? header.acknowledgement : 0);
  tcp[12] = (TCP_HEADER_SIZE / 4) << 4;
  tcp[13] = header.flags;
  Put16(tcp + 14, kWindow);
  Put16(tcp + 16, 0);
  Put16(tcp + 18, 0);
  if (n > 0) std::memcpy(tcp + TCP_HEADER_SIZE, payload, static_cast<size_t>(n));
  return total;
}

void FillChecksums(uint8_t* packet, int length) {
  if (length < SEGMENT_HEADERS_SIZE) return;
  Put16(packet + 10, 0);
  Put16(packet + 10, InternetChecksum(packet, IPV4_HEADER_SIZE, 0));
  uint8_t* tcp = packet + IPV4_HEADER_SIZE;
  const int tcpLength = length - IPV4_HEADER_SIZE;
  // The pseudo-header: both addresses, the protocol and the TCP length.
  uint8_t pseudo[12];
  std::memcpy(pseudo, packet + 12, 8);
  pseudo[8] = 0;
  pseudo[9] = kProtocolTcp;
  Put16(pseudo + 10, static_cast<uint32_t>(tcpLength));
  const uint32_t partial = AddWords(pseudo, sizeof pseudo, 0);
  Put16(tcp + 16, 0);
  Put16(tcp + 16, InternetChecksum(tcp, tcpLength, partial));
}

int BuildSegment(const SegmentHeader& header, const uint8_t* payload, int n, uint8_t* out) {
  const int total = BuildSegmentUnchecked(header, payload, n, out);
  if (total > 0) FillChecksums(out, total);
  return total;
}
