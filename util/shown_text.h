// What the operator typed, shown in a message about it: every byte outside
// printable ASCII becomes visible, so that an invisible one (a UTF-8
// byte-order mark, a vertical tab) explains why an address, a port or a
// file name was refused.
#ifndef TCPFLASH_UTIL_SHOWN_TEXT_H_
#define TCPFLASH_UTIL_SHOWN_TEXT_H_

#include <cstddef>
#include <cstdio>

// Writes text[0,n) to out, each byte outside 0x20-0x7E as \xHH (two
// upper-case hex digits), NUL included; the others as they are. Reads only
// text[0,n).
void WriteShownText(FILE* out, const char* text, size_t n);

// The same for the zero-terminated text.
void WriteShownText(FILE* out, const char* text);

#endif  // TCPFLASH_UTIL_SHOWN_TEXT_H_
