#include "util/number_parse.h"

#include <charconv>
#include <cstring>
#include <system_error>

namespace {

// from_chars over the whole of [begin, end): a number that stops early, or
// does not fit T, is none. With an unsigned T it takes no sign at all.
template <typename T>
bool ParseWhole(const char* begin, const char* end, int base, T* value) {
  T parsed = 0;
  const std::from_chars_result result = std::from_chars(begin, end, parsed, base);
  if (begin == end || result.ec != std::errc() || result.ptr != end) return false;
  *value = parsed;
  return true;
}

}  // namespace

bool ParseDecimal(const char* text, int low, int high, int* value) {
  unsigned parsed = 0;
  if (!ParseWhole(text, text + std::strlen(text), 10, &parsed)) return false;
  if (parsed < static_cast<unsigned>(low) || parsed > static_cast<unsigned>(high)) return false;
  *value = static_cast<int>(parsed);
  return true;
}

bool ParseHex(const char* text, size_t length, uint64_t* value) {
  return ParseWhole(text, text + length, 16, value);
}

bool ParseHexBytes(const char* text, size_t size, uint8_t* bytes) {
  for (size_t i = 0; i < size; ++i) {
    uint8_t byte = 0;
    if (!ParseWhole(text + 2 * i, text + 2 * i + 2, 16, &byte)) return false;
    bytes[i] = byte;
  }
  return true;
}
