// Numbers as the programs' users type them: the one decimal and the one
// hexadecimal reading of every option, port and hash.
#ifndef TCPFLASH_UTIL_NUMBER_PARSE_H_
#define TCPFLASH_UTIL_NUMBER_PARSE_H_

#include <cstddef>
#include <cstdint>

// Reads the whole zero-terminated text as a decimal number: ASCII digits
// only (no sign, no blank, no "+"), leading zeros allowed, worth low to high
// (0 <= low <= high). Returns true with *value set; false with *value
// unchanged for anything else: an empty text, any other character, or a
// value out of range, however many digits it has.
bool ParseDecimal(const char* text, int low, int high, int* value);

// Reads text[0,length) whole as a hexadecimal number: 0-9, a-f and A-F only
// (no sign, no blank, no "0x"). Returns true with *value set; false with
// *value unchanged for anything else, an empty text or a value beyond 64
// bits included. Reads only text[0,length).
bool ParseHex(const char* text, size_t length, uint64_t* value);

// Reads text[0,2*size) as size bytes of two hex digits each, the high one
// first, into bytes[0,size). Returns true; false when any of those
// characters is no hex digit (bytes[0,size) then unspecified). Reads only
// text[0,2*size): the caller makes sure the text holds that many.
bool ParseHexBytes(const char* text, size_t size, uint8_t* bytes);

#endif  // TCPFLASH_UTIL_NUMBER_PARSE_H_
