#include "tools/virtual-phone/phone_checksum.h"

#include "tools/virtual-phone/phone_wire.h"

namespace {

// entries[0] is the classic byte table; entries[k][b] is the register change
// of byte b followed by k zero bytes, so eight bytes take eight independent
// look-ups instead of a chain of eight.
struct ChecksumTables {
  uint32_t entries[8][256];
  constexpr ChecksumTables() : entries() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int bit = 0; bit < 8; ++bit) c = (c & 1) != 0 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
      entries[0][i] = c;
    }
    for (int k = 1; k < 8; ++k) {
      for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = entries[k - 1][i];
        entries[k][i] = (c >> 8) ^ entries[0][c & 0xFF];
      }
    }
  }
};

constexpr ChecksumTables TABLES;

uint32_t Bytewise(uint32_t c, const uint8_t* data, size_t length) {
  for (size_t i = 0; i < length; ++i) c = (c >> 8) ^ TABLES.entries[0][(c ^ data[i]) & 0xFF];
  return c;
}

}  // namespace

uint32_t PhoneChecksumUpdate(uint32_t c, const uint8_t* data, size_t length) {
  const auto& t = TABLES.entries;
  for (; length >= 8; data += 8, length -= 8) {
    uint32_t low = LittleEndian32(data) ^ c;
    uint32_t high = LittleEndian32(data + 4);
    c = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
        t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^ t[1][(high >> 16) & 0xFF] ^ t[0][high >> 24];
  }
  return Bytewise(c, data, length);
}

uint32_t PhoneChecksum(const uint8_t* data, size_t length) {
  return PhoneChecksumUpdate(0, data, length);
}

uint32_t PhoneChecksumBytewise(const uint8_t* data, size_t length) {
  return Bytewise(0, data, length);
}
