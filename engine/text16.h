#pragma once
// UTF-16 text as 16-bit units, the same width on Windows and on the host, so
// the pure engine code is identical in both builds.
#include <cstdint>
#include <string>

using Utf16 = char16_t;

// Length in units of a NUL-terminated UTF-16 text.
inline uint32_t Utf16Length(const Utf16* text) {
  uint32_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

// UTF-16 as UTF-8; a surrogate without its partner becomes U+FFFD.
std::string Utf8FromUtf16(const Utf16* text);
