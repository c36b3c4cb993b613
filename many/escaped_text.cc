/*
 * Writes zero-terminated text to out, passing printable ASCII through and escaping every other
 * byte as hex.
 */
#include "many/escaped_text.h"

void PutEscaped(FILE* out, const char* text) {
  static const char kHex[] = "0123456789ABCDEF";
  for (const char* p = text; *p != '\0'; ++p) {
    // Unsigned, so byte 0xFF splits into nibbles F and F.
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c <= 0x7E) {
      std::fputc(c, out);
    } else {
      const char form[5] = {'\\', 'x', kHex[c >> 4], kHex[c & 0x0F], '\0'};
      std::fputs(form, out);
    }
  }
}
