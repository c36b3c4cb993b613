// The files the programs read whole: the image, and tcpflash-many's board
// file.
#ifndef TCPFLASH_UTIL_REGULAR_FILE_H_
#define TCPFLASH_UTIL_REGULAR_FILE_H_

#include <cstdio>

// Opens path for reading, byte for byte ("rb"), when it names a regular
// file, and sets *size to the size it has now (the transfer later insists on
// exactly that size of an image). Returns the open stream, or null (with
// *size unchanged) when path is missing, unreadable, or a directory, FIFO,
// device or anything else that is not a regular file: those could block,
// never end or hand over a torn file.
FILE* OpenRegularFile(const char* path, long long* size);

#endif  // TCPFLASH_UTIL_REGULAR_FILE_H_
