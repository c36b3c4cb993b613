#include "util/board_address.h"

#include <cstdio>
#include <cstring>

int ParsePort(const char* text) {
  if (*text == '\0') return -1;
  long value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return -1;
    value = value * 10 + (*p - '0');
    // Stops before it could overflow; leading zeros cost nothing.
    if (value > 65535) return -1;
  }
  return value >= 1 ? static_cast<int>(value) : -1;
}

void CompleteAddress(char* address) {
  if (std::strlen(address) > 3) return;
  char completed[ADDRESS_TEXT_SIZE];
  const int len = std::snprintf(completed, sizeof completed, "192.168.14.%s", address);
  std::memcpy(address, completed, static_cast<size_t>(len) + 1);
}
