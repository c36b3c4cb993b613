// The capture file formats the trace writes (pcapng) and the replay reads
// (pcap and pcapng): the one place for their magic numbers, block types,
// option codes and link types, included by both sides.
#ifndef TCPFLASH_TRACE_CAPTURE_FORMAT_H_
#define TCPFLASH_TRACE_CAPTURE_FORMAT_H_

#include <cstdint>

// pcap: the file's first word, microsecond or nanosecond timestamps.
constexpr uint32_t PCAP_MAGIC_MICRO = 0xA1B2C3D4;
constexpr uint32_t PCAP_MAGIC_NANO = 0xA1B23C4D;

// pcapng block types and the section header's byte-order magic.
constexpr uint32_t PCAPNG_SECTION_HEADER = 0x0A0D0D0A;
constexpr uint32_t PCAPNG_INTERFACE_DESCRIPTION = 0x00000001;
constexpr uint32_t PCAPNG_OBSOLETE_PACKET = 0x00000002;
constexpr uint32_t PCAPNG_SIMPLE_PACKET = 0x00000003;
constexpr uint32_t PCAPNG_INTERFACE_STATISTICS = 0x00000005;
constexpr uint32_t PCAPNG_ENHANCED_PACKET = 0x00000006;
constexpr uint32_t PCAPNG_BYTE_ORDER_MAGIC = 0x1A2B3C4D;

// pcapng option codes: any block's, the section header's, the interface
// description's and the interface statistics'.
constexpr int PCAPNG_OPT_END = 0;
constexpr int PCAPNG_OPT_COMMENT = 1;
constexpr int PCAPNG_SHB_OS = 3;
constexpr int PCAPNG_SHB_APPLICATION = 4;
constexpr int PCAPNG_IF_NAME = 2;
constexpr int PCAPNG_IF_TSRESOL = 9;
constexpr int PCAPNG_ISB_END_TIME = 3;
constexpr int PCAPNG_ISB_RECEIVED = 4;

// Link types: Ethernet, Linux cooked capture (v1 and v2), raw IP (IPv4 or
// IPv6; what the trace writes) and raw IPv4.
constexpr int LINKTYPE_ETHERNET = 1;
constexpr int LINKTYPE_RAW = 101;
constexpr int LINKTYPE_LINUX_SLL = 113;
constexpr int LINKTYPE_LINUX_SLL2 = 276;
constexpr int LINKTYPE_IPV4 = 228;

#endif  // TCPFLASH_TRACE_CAPTURE_FORMAT_H_
