/*
 * Turns a summary string back into raw bytes, failing the test at a character beyond U+00FF.
 */
#include "tests/virtual-phone/summary_bytes.h"

#include <gtest/gtest.h>

std::string SummaryBytes(const nlohmann::ordered_json& text) {
  const std::string utf8 = text.get<std::string>();
  std::string bytes;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const uint8_t lead = static_cast<uint8_t>(utf8[i]);
    if (lead < 0x80) {
      bytes += static_cast<char>(lead);
    } else if ((lead == 0xC2 || lead == 0xC3) && i + 1 < utf8.size()) {
      // Bytes C3 A9 give (3 << 6) | 0x29 = E9; ++i consumes the second byte.
      bytes += static_cast<char>(((lead & 0x03) << 6) | (static_cast<uint8_t>(utf8[++i]) & 0x3F));
    } else {
      ADD_FAILURE() << "a character beyond U+00FF in " << text.dump();
      return bytes;
    }
  }
  return bytes;
}
