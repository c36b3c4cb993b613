/*
 * Supplies the Windows Sockets names on POSIX by mapping them onto file descriptors, fcntl and
 * errno, plus the platform's sleep and standard-stream guard.
 */
#include "socket_api.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>

#include <cerrno>

#ifdef __linux__
#include <linux/sockios.h>
#endif

int WSAStartup(unsigned short version, WSADATA* data) {
  signal(SIGPIPE, SIG_IGN);
  data->wVersion = version;
  data->wHighVersion = version;
  return 0;
}

int WSACleanup() { return 0; }

int closesocket(SOCKET s) { return close(s); }

int WSAGetLastError() {
  const int error = errno;
  // EINPROGRESS is folded in so that a non-blocking connect under way looks like a call that would
  // wait, as it does on Windows.
  if (error == EAGAIN || error == EWOULDBLOCK || error == EINPROGRESS) return WSAEWOULDBLOCK;
  if (error == EINTR) return WSAEINTR;
  return error;
}

int ioctlsocket(SOCKET s, long command, u_long* argument) {
  if (command != static_cast<long>(FIONBIO) || argument == nullptr) {
    errno = EINVAL;
    return SOCKET_ERROR;
  }
  const int flags = fcntl(s, F_GETFL);
  if (flags == -1) return SOCKET_ERROR;
  // Only the O_NONBLOCK bit changes, and the set is skipped when the flag already matches.
  const int wanted = *argument != 0 ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (wanted != flags && fcntl(s, F_SETFL, wanted) == -1) return SOCKET_ERROR;
  return 0;
}

int LimitSendBuffer(SOCKET s, int bytes) {
  // Linux doubles the size for its own bookkeeping and, once it is set, no
  // longer grows the buffer with the connection's rate.
  return setsockopt(s, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0 ? 0 : SOCKET_ERROR;
}

int UnacknowledgedBytes(SOCKET s) {
#ifdef SIOCOUTQ
  int queued = 0;
  // A negative count is treated as unknown, like a failed query.
  if (ioctl(s, SIOCOUTQ, &queued) == 0 && queued >= 0) return queued;
#else
  (void)s;
#endif
  return -1;
}

void Sleep(unsigned long milliseconds) {
  timespec left{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000L};
  // nanosleep writes the remaining time back into left, so an interrupted sleep resumes with only
  // what is left.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

int ReserveStandardStreams() {
  int opened = 0;
  for (int fd = 0; fd <= 2; ++fd) {
    // Skips descriptors that are open, and those whose query failed for any reason other than
    // being closed.
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is fd itself, as the ones below are open.
    const int nullFd = open("/dev/null", O_RDWR);
    if (nullFd == -1) return -1;
    // Should open return another descriptor, dup2 places it on fd and the extra one is closed.
    if (nullFd != fd) {
      const int moved = dup2(nullFd, fd);
      close(nullFd);
      if (moved != fd) return -1;
    }
    ++opened;
  }
  return opened;
}
