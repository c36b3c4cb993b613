// A simulated board's port: the listener it takes connections from for the
// whole run, and the ways a board's port misbehaves, played on it: held but
// not listening, so that connection requests are refused (a reset answers
// them), or listening with a full queue, so that they are dropped (nothing
// answers them and the tool's connect hangs until it gives up).
#ifndef TCPFLASH_SIM_BOARD_PORT_H_
#define TCPFLASH_SIM_BOARD_PORT_H_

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

// The listening side of a board's endpoint and the tricks played with it.
// The board serves each accepted connection on the endpoint's data socket;
// hanging up closes only that, so that the port stays open for the next
// connection.
class BoardPort {
 public:
  // Plays with endpoint's listening socket; endpoint must outlive this
  // object.
  explicit BoardPort(TcpEndpoint& endpoint) : endpoint_(endpoint) {}
  BoardPort(const BoardPort&) = delete;
  BoardPort& operator=(const BoardPort&) = delete;
  ~BoardPort() { Close(); }

  // Listens on port (0 picks a free one) on every local address, offering
  // windowBytes as the receive buffer, which the accepted connections
  // inherit from their first segment (0 leaves the system's sizing).
  // Returns 0, or -1 with the endpoint closed.
  int Listen(int port, int windowBytes);
  // Makes the port drop connection requests from here on (see
  // RequestDropper; nothing may be accepted meanwhile). Returns 0, or -1
  // when the queue could not be filled.
  int DropRequests() { return dropper_.Start(endpoint_); }
  // Ends the dropping; the queued fillers go with the listener.
  void StopDropping() { dropper_.Stop(); }
  // Holds port (see HoldPort) once the listener is closed, so that requests
  // are refused and the port stays ours; does nothing while it is held. The
  // connection that just ended may keep the port from being held for a
  // moment: call again until it is.
  void Hold(int port);
  // Listens on port again: on the held socket when the port is held (it is
  // then the endpoint's listening socket), else on a new one, offering
  // windowBytes as Listen does. Returns 0, or -1 (the port is then no
  // longer held).
  int ListenAgain(int port, int windowBytes);
  // Lets go of a held port.
  void Release();
  // Closes the endpoint (listener and connection), the fillers and a held
  // port.
  void Close();

 private:
  TcpEndpoint& endpoint_;
  RequestDropper dropper_;
  SOCKET held_ = INVALID_SOCKET;
};

#endif  // TCPFLASH_SIM_BOARD_PORT_H_
