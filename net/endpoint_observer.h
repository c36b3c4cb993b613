// What a TcpEndpoint tells about its connection as it goes, for a record of
// the traffic (tcpflash --trace). Every call comes on the endpoint's own
// thread, right after the socket call it reports.
#ifndef TCPFLASH_NET_ENDPOINT_OBSERVER_H_
#define TCPFLASH_NET_ENDPOINT_OBSERVER_H_

#include <cstdint>

// One end of a connection: the IPv4 address in network byte order
// (ip[0] is the first number of the dotted form) and the port.
struct EndpointAddress {
  uint8_t ip[4] = {};
  int port = 0;
};

class EndpointObserver {
 public:
  // A connection to peer stands; local is this side's end of it.
  virtual void Connected(const EndpointAddress& local, const EndpointAddress& peer) = 0;
  // An attempt to connect to peer failed: refused (the peer answered with a
  // reset) or not answered in time. local.port is 0 when it was not known.
  virtual void ConnectFailed(const EndpointAddress& local, const EndpointAddress& peer,
                             bool refused) = 0;
  // data[0,n) went out (n >= 1), or came in.
  virtual void Sent(const uint8_t* data, int n) = 0;
  virtual void Received(const uint8_t* data, int n) = 0;
  // The peer ended its side in order; the endpoint has closed its own.
  virtual void PeerClosed() = 0;
  // This side closed the connection in order.
  virtual void Closed() = 0;
  // The connection was reset: by the peer (a read or send failed) or by
  // this side (AbortData).
  virtual void Reset(bool byPeer) = 0;

 protected:
  ~EndpointObserver() = default;
};

#endif  // TCPFLASH_NET_ENDPOINT_OBSERVER_H_
