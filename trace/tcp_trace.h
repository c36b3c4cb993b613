// Turns what one TCP endpoint saw into the packets of a capture: a
// handshake when a connection stands, one segment for each send and each
// receive with exactly those bytes, sequence and acknowledgement numbers
// that follow both directions, and a FIN or an RST where the connection
// ended. A failed connection attempt shows as a SYN, answered by a reset
// when it was refused.
//
// Every packet is written out as it happens, but for the tool's sends: a
// burst of them (the image going out) is held back in the writer and written
// out with the next packet of any other kind, once TRACE_HOLD_MAX_MS have
// passed since the last write, or when the writer's buffer is full. A file
// write per data frame would cost more than the frame's own send.
#ifndef TCPFLASH_TRACE_TCP_TRACE_H_
#define TCPFLASH_TRACE_TCP_TRACE_H_

#include <cstdint>

#include "net/endpoint_observer.h"
#include "trace/pcapng_writer.h"
#include "trace/tcp_segment.h"

// Longest time a sent packet is held back.
constexpr int TRACE_HOLD_MAX_MS = 20;

// Microseconds since 1970-01-01 UTC.
using MicrosecondClock = long long (*)();

// The system clock's microseconds since 1970-01-01 UTC.
long long SystemMicroseconds();

class TcpTrace final : public EndpointObserver {
 public:
  // Writes the packets through writer, which must have begun its section,
  // stamped with clock's time. Both stay the caller's.
  TcpTrace(PcapngWriter& writer, MicrosecondClock clock = SystemMicroseconds);

  void Connected(const EndpointAddress& local, const EndpointAddress& peer) override;
  void ConnectFailed(const EndpointAddress& local, const EndpointAddress& peer,
                     bool refused) override;
  void Sent(const uint8_t* data, int n) override;
  void Received(const uint8_t* data, int n) override;
  void PeerClosed() override;
  void Closed() override;
  void Reset(bool byPeer) override;

  // Connections (attempts included) seen so far.
  int connections() const { return connections_; }

 private:
  // One direction of the connection: its end and the next sequence number.
  struct Side {
    EndpointAddress address;
    uint32_t next = 0;
    int ipId = 0;
  };
  // Writes one segment from `from` to `to` with payload[0,n), cut into
  // packets of at most SEGMENT_PAYLOAD_MAX bytes; SYN and FIN advance the
  // sequence by one. hold: the packets may be held back.
  void Emit(Side& from, const Side& to, uint8_t flags, const uint8_t* payload, int n,
            bool hold = false);
  // Starts a connection's two sides with fresh initial sequence numbers.
  void Open(const EndpointAddress& local, const EndpointAddress& peer);

  PcapngWriter& writer_;
  MicrosecondClock clock_;
  Side local_;
  Side peer_;
  bool open_ = false;
  int connections_ = 0;
  long long lastWrittenOut_ = 0;  // when packets were last written out
};

#endif  // TCPFLASH_TRACE_TCP_TRACE_H_
