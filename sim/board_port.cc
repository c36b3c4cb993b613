#include "sim/board_port.h"

namespace {

// Gives s, a socket about to listen or listening, a receive buffer of bytes,
// which the connections it accepts inherit (so that it holds from their
// first segment); 0 leaves the system's sizing. Returns 0, or -1.
int OfferWindow(SOCKET s, int bytes) {
  if (bytes <= 0) return 0;
  return setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes),
                    sizeof bytes) == 0
             ? 0
             : -1;
}

}  // namespace

SOCKET HoldPort(int port) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) return s;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = htons(static_cast<unsigned short>(port));
  if (bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) == SOCKET_ERROR) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

int RequestDropper::Start(TcpEndpoint& listener) {
  // A request that came in before the port went dark is turned away, so that
  // the queue holds the fillers alone.
  while (listener.Accept() == 0) listener.AbortData();
  const int port = listener.LocalPort();
  for (TcpEndpoint& filler : fillers_) {
    if (filler.SetTarget("", "127.0.0.1", port) != 0 || filler.Connect() != 0) {
      Stop();
      return -1;
    }
  }
  return 0;
}

void RequestDropper::Stop() {
  for (TcpEndpoint& filler : fillers_) filler.Close();
}

int BoardPort::Listen(int port, int windowBytes) {
  if (endpoint_.SetTarget("", "", port) != 0 || endpoint_.Listen() != 0 ||
      OfferWindow(endpoint_.listenSocket, windowBytes) != 0) {
    endpoint_.Close();
    return -1;
  }
  return 0;
}

void BoardPort::Hold(int port) {
  if (held_ == INVALID_SOCKET) held_ = HoldPort(port);
}

int BoardPort::ListenAgain(int port, int windowBytes) {
  if (held_ == INVALID_SOCKET) return Listen(port, windowBytes);
  const SOCKET s = held_;
  held_ = INVALID_SOCKET;
  if (OfferWindow(s, windowBytes) != 0 || listen(s, 1) == SOCKET_ERROR) {
    closesocket(s);
    return -1;
  }
  // The endpoint serves and closes it from here on, as its own.
  endpoint_.listenSocket = s;
  return 0;
}

void BoardPort::Release() {
  if (held_ != INVALID_SOCKET) closesocket(held_);
  held_ = INVALID_SOCKET;
}

void BoardPort::Close() {
  endpoint_.Close();
  dropper_.Stop();
  Release();
}
