/*
 * Starts the library once per guard; cleanup runs only after a successful start.
 */
#include "net/sockets_library.h"

SocketsLibrary::~SocketsLibrary() {
  if (started_) WSACleanup();
}

int SocketsLibrary::Start() {
  if (started_) return 0;
  const int error = WSAStartup(MAKEWORD(1, 1), &data_);
  started_ = error == 0;
  return error;
}
