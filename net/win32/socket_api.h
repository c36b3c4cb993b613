// The sockets layer on Windows (the contract: net/socket_layer.h): the real
// Windows Sockets and the system's Sleep.
#ifndef TCPFLASH_NET_WIN32_SOCKET_API_H_
#define TCPFLASH_NET_WIN32_SOCKET_API_H_

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

// SO_SNDBUF of bytes: with it set the system no longer sizes the send
// buffer by the connection's rate. Returns 0, or SOCKET_ERROR.
inline int LimitSendBuffer(SOCKET s, int bytes) {
  return setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes);
}

// Windows offers no cheap way to ask how much of a connection's data the
// peer has not acknowledged yet: always -1, unknown.
inline int UnacknowledgedBytes(SOCKET) { return -1; }

// A Windows process's sockets are handles, never the numbers of its standard
// streams, so there is nothing to reserve. Returns 0.
inline int ReserveStandardStreams() { return 0; }

#endif  // TCPFLASH_NET_WIN32_SOCKET_API_H_
