// Output files on Windows (the contract: driver/output_file.h): fopen. A
// named pipe never makes it wait: opening one without a free server end
// fails at once.
#include "driver/output_file.h"

#include <cerrno>

FILE* OpenOutputFile(const char* path, int* error) {
  FILE* stream = std::fopen(path, "wb");
  if (stream == nullptr) *error = errno;
  return stream;
}
