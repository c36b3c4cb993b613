// Ways a board's port misbehaves, played on a local port: held but not
// listening, so that connection requests are refused (a reset answers
// them), or listening with a full queue, so that they are dropped (nothing
// answers them and the tool's connect hangs until it gives up).
#ifndef TCPFLASH_SIM_PORT_TRICKS_H_
#define TCPFLASH_SIM_PORT_TRICKS_H_

#include "net/tcp_endpoint.h"

// A socket bound to port on every local address that does not listen: while
// it lives no one else takes the port, and connection requests to it are
// refused. INVALID_SOCKET when the port cannot be bound (yet).
SOCKET HoldPort(int port);

// Makes a listening port drop connection requests.
class RequestDropper {
 public:
  RequestDropper() = default;
  RequestDropper(const RequestDropper&) = delete;
  RequestDropper& operator=(const RequestDropper&) = delete;
  ~RequestDropper() { Stop(); }

  // Turns away the requests waiting in listener's queue, then fills the
  // queue with connections of our own that are never accepted, so that the
  // system drops every further request (backlog 1 queues two). The
  // listener must take nothing from its queue while this lasts. Returns 0,
  // or -1 when a filler could not connect.
  int Start(TcpEndpoint& listener);
  // Closes the fillers. Their connections stay in the listener's queue
  // until the listener is closed.
  void Stop();

 private:
  TcpEndpoint fillers_[2];
};

#endif  // TCPFLASH_SIM_PORT_TRICKS_H_
