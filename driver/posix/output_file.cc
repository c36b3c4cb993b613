// Output files on POSIX (the contract: driver/output_file.h): opened without
// blocking, so that a FIFO without a reader fails with ENXIO instead of
// waiting; blocking again once open.
#include "driver/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

FILE* OpenOutputFile(const char* path, int* error) {
  const int descriptor = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY, 0666);
  if (descriptor < 0) {
    *error = errno == ENXIO ? OUTPUT_NO_READER : errno;
    return nullptr;
  }
  // The events are written as they happen; a slow reader may hold the run
  // back, but never tear a line.
  const int flags = fcntl(descriptor, F_GETFL);
  FILE* stream = nullptr;
  if (flags != -1 && fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != -1) {
    stream = fdopen(descriptor, "wb");
  }
  if (stream == nullptr) {
    *error = errno;
    close(descriptor);
  }
  return stream;
}
