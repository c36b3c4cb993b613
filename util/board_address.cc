/*
 * Reads a port through ParseDecimal's range of 1 to 65535, and widens an address of at most three
 * characters in place.
 */
#include "util/board_address.h"

#include <cstdio>
#include <cstring>

#include "util/number_parse.h"

int ParsePort(const char* text) {
  int port = 0;
  return ParseDecimal(text, 1, 65535, &port) ? port : -1;
}

void CompleteAddress(char* address) {
  if (std::strlen(address) > 3) return;
  char completed[ADDRESS_TEXT_SIZE];
  const int len = std::snprintf(completed, sizeof completed, "192.168.14.%s", address);
  std::memcpy(address, completed, static_cast<size_t>(len) + 1);
}
