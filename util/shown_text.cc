/*
 * Printable bytes are copied as they are and the rest become \xHH escapes, all through a stack
 * buffer written out in chunks; the zero-terminated overload measures with strlen and delegates.
 */
#include "util/shown_text.h"

#include <cstring>

void WriteShownText(FILE* out, const char* text, size_t n) {
  // Whole pieces, not a byte at a time: the console streams are unbuffered.
  static const char kHex[] = "0123456789ABCDEF";
  char piece[256];
  size_t used = 0;
  for (size_t i = 0; i < n; ++i) {
    // Flush before fewer than four bytes remain, the size of one escape, so no escape is split.
    if (used + 4 > sizeof piece) {
      std::fwrite(piece, 1, used, out);
      used = 0;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c <= 0x7E) {
      piece[used++] = static_cast<char>(c);
    } else {
      piece[used++] = '\\';
      piece[used++] = 'x';
      piece[used++] = kHex[c >> 4];
      piece[used++] = kHex[c & 0x0F];
    }
  }
  if (used > 0) std::fwrite(piece, 1, used, out);
}

void WriteShownText(FILE* out, const char* text) { WriteShownText(out, text, std::strlen(text)); }
