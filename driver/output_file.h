// Files the tool writes to (the event stream): opened at once or refused,
// never a wait for a reader. One file per platform implements it
// (driver/posix/output_file.cc, driver/win32/output_file.cc); CMake picks the
// one.
#ifndef TCPFLASH_DRIVER_OUTPUT_FILE_H_
#define TCPFLASH_DRIVER_OUTPUT_FILE_H_

#include <cstdio>

// What *error holds when path is a FIFO (POSIX) that no process has open
// for reading.
constexpr int OUTPUT_NO_READER = -1;

// Opens path for writing, created or truncated, as fopen(path, "wb") does,
// without waiting: a FIFO that no process reads is refused rather than
// waited on until one does. Returns the stream, or null with *error set to
// OUTPUT_NO_READER or to the errno value of the failure.
FILE* OpenOutputFile(const char* path, int* error);

#endif  // TCPFLASH_DRIVER_OUTPUT_FILE_H_
