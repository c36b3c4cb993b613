// The sockets library as a program holds it: started once and released once.
#ifndef TCPFLASH_NET_SOCKETS_LIBRARY_H_
#define TCPFLASH_NET_SOCKETS_LIBRARY_H_

#include "net/socket_layer.h"

// Starts the sockets library when the program first asks for it and
// releases it when the guard ends, if it started. A program that holds one
// makes its endpoints with it (TcpEndpoint(SocketsLibrary&)), so that
// nothing else starts or releases the library; an endpoint made without one
// starts the library for itself.
class SocketsLibrary {
 public:
  SocketsLibrary() = default;
  SocketsLibrary(const SocketsLibrary&) = delete;
  SocketsLibrary& operator=(const SocketsLibrary&) = delete;
  ~SocketsLibrary();

  // Starts the library (version 1.1) unless it runs already. Returns 0 when
  // it runs, else the error the start gave (a later call tries again).
  int Start();

 private:
  WSADATA data_{};
  bool started_ = false;
};

#endif  // TCPFLASH_NET_SOCKETS_LIBRARY_H_
