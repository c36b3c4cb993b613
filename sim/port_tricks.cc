#include "sim/port_tricks.h"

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
