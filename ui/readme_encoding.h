#pragma once
// How the bytes of Readme.txt are read. Notepad saves UTF-8, with or without
// a byte-order mark; older packages carry text in the ANSI code page.
#include <cstdint>

struct ReadmeEncoding {
  bool utf8;
  // Bytes before the text: the byte-order mark of a UTF-8 file.
  uint32_t skip;
};

// UTF-8 (past its mark) when the bytes begin with the UTF-8 byte-order mark,
// or when they are valid UTF-8 holding at least one character of several
// bytes; otherwise the ANSI code page, from the first byte.
ReadmeEncoding ReadmeEncodingOf(const char* bytes, uint32_t length);
