#include <cstdio>

#include "driver/tcpflash_run.h"
#include "net/socket_layer.h"
#include "net/sockets_library.h"
#include "util/run_failure.h"

int main(int argc, char** argv) {
  // Started with a standard stream closed, the first socket would take its
  // descriptor and the console transcript would go to the device. Without
  // even /dev/null to put there, attempt nothing.
  if (ReserveStandardStreams() < 0) return EXIT_NOT_ATTEMPTED;
  // Operators follow the progress live, often through "| tee flash.log".
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  // The one start and the one release of the sockets library. Started only
  // when the run connects, as the endpoint is made: on POSIX the start
  // ignores SIGPIPE, which before then would change how the tool ends on a
  // console whose reader is gone. Static, so that it is released on every
  // way out, the exit of an interrupted run included.
  static SocketsLibrary sockets;
  return RunTcpflash(argc, argv, stdin, sockets);
}
