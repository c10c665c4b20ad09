#include "tools/virtual-phone/phone_checksum.h"

namespace {

struct ChecksumTable {
  uint32_t entries[256];
  constexpr ChecksumTable() : entries() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int bit = 0; bit < 8; ++bit) c = (c & 1) != 0 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
      entries[i] = c;
    }
  }
};

constexpr ChecksumTable TABLE;

}  // namespace

uint32_t PhoneChecksum(const uint8_t* data, size_t length) {
  uint32_t c = 0;
  for (size_t i = 0; i < length; ++i) c = (c >> 8) ^ TABLE.entries[(c ^ data[i]) & 0xFF];
  return c;
}
