#include "trace/tcp_trace.h"

#include <chrono>

long long SystemMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TcpTrace::TcpTrace(PcapngWriter& writer, MicrosecondClock clock) : writer_(writer), clock_(clock) {
  // The checksums are summed as the packets go out, on the writer's thread
  // for a burst of sends.
  writer_.SetPacketFinish(FillChecksums);
}

void TcpTrace::Emit(Side& from, const Side& to, uint8_t flags, const uint8_t* payload, int n,
                    bool hold) {
  const long long now = clock_();
  if (now - lastWrittenOut_ >= TRACE_HOLD_MAX_MS * 1000LL || now < lastWrittenOut_) hold = false;
  if (!hold) lastWrittenOut_ = now;
  int at = 0;
  do {
    const int piece = n - at < SEGMENT_PAYLOAD_MAX ? n - at : SEGMENT_PAYLOAD_MAX;
    SegmentHeader header;
    for (int i = 0; i < 4; ++i) {
      header.sourceIp[i] = from.address.ip[i];
      header.destinationIp[i] = to.address.ip[i];
    }
    header.sourcePort = from.address.port;
    header.destinationPort = to.address.port;
    header.sequence = from.next;
    header.acknowledgement = to.next;
    // Only the last piece carries a FIN.
    header.flags = at + piece < n ? static_cast<uint8_t>(flags & ~TCP_FIN) : flags;
    header.ipId = from.ipId++;
    const int length = BuildSegmentUnchecked(header, payload + at, piece, writer_.PacketRoom());
    from.next += static_cast<uint32_t>(piece);
    if ((header.flags & (TCP_SYN | TCP_FIN)) != 0) ++from.next;
    writer_.CommitPacket(now, length, !hold);
    at += piece;
  } while (at < n);
}

void TcpTrace::Open(const EndpointAddress& local, const EndpointAddress& peer) {
  ++connections_;
  local_.address = local;
  peer_.address = peer;
  // Distinct per connection, so that a port used twice still reads as two
  // connections.
  local_.next = 0x10000000u * static_cast<uint32_t>(connections_ & 0xF) + 1000u;
  peer_.next = 0x08000000u + 0x10000000u * static_cast<uint32_t>(connections_ & 0xF);
  // An address the system did not tell (a failed attempt) is taken as the
  // loopback one when the peer is local, so the attempt reads as one.
  if ((local_.address.ip[0] | local_.address.ip[1] | local_.address.ip[2] | local_.address.ip[3]) ==
          0 &&
      peer.ip[0] == 127) {
    local_.address.ip[0] = 127;
    local_.address.ip[3] = 1;
  }
}

void TcpTrace::Connected(const EndpointAddress& local, const EndpointAddress& peer) {
  if (open_) Closed();
  Open(local, peer);
  Emit(local_, peer_, TCP_SYN, nullptr, 0);
  Emit(peer_, local_, TCP_SYN | TCP_ACK, nullptr, 0);
  Emit(local_, peer_, TCP_ACK, nullptr, 0);
  open_ = true;
}

void TcpTrace::ConnectFailed(const EndpointAddress& local, const EndpointAddress& peer,
                             bool refused) {
  if (open_) Closed();
  Open(local, peer);
  Emit(local_, peer_, TCP_SYN, nullptr, 0);
  if (refused) Emit(peer_, local_, TCP_RST | TCP_ACK, nullptr, 0);
}

void TcpTrace::Sent(const uint8_t* data, int n) {
  if (!open_ || n <= 0) return;
  Emit(local_, peer_, TCP_PSH | TCP_ACK, data, n, true);
}

void TcpTrace::Received(const uint8_t* data, int n) {
  if (!open_ || n <= 0) return;
  Emit(peer_, local_, TCP_PSH | TCP_ACK, data, n);
}

void TcpTrace::PeerClosed() {
  if (!open_) return;
  // The endpoint closes its side right behind the peer's end of stream.
  Emit(peer_, local_, TCP_FIN | TCP_ACK, nullptr, 0);
  Emit(local_, peer_, TCP_FIN | TCP_ACK, nullptr, 0);
  Emit(peer_, local_, TCP_ACK, nullptr, 0);
  open_ = false;
}

void TcpTrace::Closed() {
  if (!open_) return;
  Emit(local_, peer_, TCP_FIN | TCP_ACK, nullptr, 0);
  open_ = false;
}

void TcpTrace::Reset(bool byPeer) {
  if (!open_) return;
  if (byPeer) {
    Emit(peer_, local_, TCP_RST | TCP_ACK, nullptr, 0);
  } else {
    Emit(local_, peer_, TCP_RST | TCP_ACK, nullptr, 0);
  }
  open_ = false;
}
