// Input echoed in tcpflash-many's messages: bytes outside printable ASCII
// (0x20-0x7E) show as "\xHH", so that an invisible byte (a byte-order mark,
// a vertical tab) is seen for what it is and no text given to the program
// can move the console's cursor.
#ifndef TCPFLASH_MANY_ESCAPED_TEXT_H_
#define TCPFLASH_MANY_ESCAPED_TEXT_H_

#include <cstdio>

// Writes text (zero-terminated) to out, every byte outside 0x20-0x7E as
// "\xHH" (two upper-case hex digits). A backslash stays as it is: Windows
// paths keep their look. The result is printable ASCII, so escaping it again
// changes nothing.
void PutEscaped(FILE* out, const char* text);

#endif  // TCPFLASH_MANY_ESCAPED_TEXT_H_
