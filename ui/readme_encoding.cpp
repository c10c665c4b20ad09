#include "ui/readme_encoding.h"

namespace {

constexpr unsigned char UTF8_MARK[] = {0xEF, 0xBB, 0xBF};

// The length of the well-formed UTF-8 sequence at bytes[0], or 0: no
// overlong forms, no surrogates, nothing beyond U+10FFFF.
uint32_t SequenceLength(const unsigned char* bytes, uint32_t left) {
  const unsigned char lead = bytes[0];
  if (lead < 0x80) return 1;
  uint32_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (left < length) return 0;
  if (bytes[1] < low || bytes[1] > high) return 0;
  for (uint32_t i = 2; i < length; ++i) {
    if (bytes[i] < 0x80 || bytes[i] > 0xBF) return 0;
  }
  return length;
}

}  // namespace

ReadmeEncoding ReadmeEncodingOf(const char* bytes, uint32_t length) {
  const auto* text = reinterpret_cast<const unsigned char*>(bytes);
  if (length >= sizeof UTF8_MARK && text[0] == UTF8_MARK[0] && text[1] == UTF8_MARK[1] &&
      text[2] == UTF8_MARK[2]) {
    return {true, sizeof UTF8_MARK};
  }
  bool severalBytes = false;
  for (uint32_t at = 0; at < length;) {
    const uint32_t sequence = SequenceLength(text + at, length - at);
    if (sequence == 0) return {false, 0};
    severalBytes = severalBytes || sequence > 1;
    at += sequence;
  }
  return {severalBytes, 0};
}
