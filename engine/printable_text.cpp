/*
 * Copies text byte by byte, writing control bytes other than tab, and bytes from 0x7F up, as hex
 * escapes.
 */
#include "engine/printable_text.h"

#include <cstdio>

std::string PrintableText(const char* text, size_t length) {
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    // A signed char of 0x80 or more would otherwise print as FFFFFF80, cut short by escape's five
    // bytes.
    unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\t') || c >= 0x7F) {
      char escape[5];
      snprintf(escape, sizeof escape, "\\x%02X", c);
      out += escape;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}
