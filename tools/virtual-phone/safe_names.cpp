/*
 * Turns raw partition names into distinct file names. SafeStem escapes a name byte by byte;
 * FileNamer::Assign adds the suffix and counts upwards until the result is not among the names it
 * gave before.
 */
#include "tools/virtual-phone/safe_names.h"

#include <algorithm>

namespace {

bool KeptAsIs(uint8_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

std::string LowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

std::string SafeStem(const uint8_t* name, uint32_t length) {
  static const char HEX[] = "0123456789ABCDEF";
  std::string stem;
  for (uint32_t i = 0; i < length; ++i) {
    uint8_t c = name[i];
    // In "a..b" the first dot stays and the second is escaped, giving "a.%2Eb".
    bool innerDot = c == '.' && i > 0 && i + 1 < length && name[i - 1] != '.';
    if (KeptAsIs(c) || innerDot) {
      stem += static_cast<char>(c);
    } else {
      stem += '%';
      stem += HEX[c >> 4];
      stem += HEX[c & 0xF];
    }
  }
  return stem.empty() ? "unnamed" : stem;
}

std::string FileNamer::Assign(const uint8_t* name, uint32_t length) {
  std::string stem = SafeStem(name, length);
  std::string candidate = stem + ".img";
  // Compared in lower case: after "boot", the name "BOOT" becomes "BOOT~2.img".
  for (int n = 2; std::find(taken_.begin(), taken_.end(), LowerAscii(candidate)) != taken_.end();
       ++n) {
    candidate = stem + "~" + std::to_string(n) + ".img";
  }
  taken_.push_back(LowerAscii(candidate));
  return candidate;
}
