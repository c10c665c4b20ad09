#include "engine/checksum.h"

#include <cstring>

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the word-wise checksum loads little-endian words"
#endif

namespace {

constexpr uint32_t SLICES = 16;

struct ChecksumTables {
  uint32_t t[SLICES][256];
};

// t[0] is the byte-at-a-time table; t[k][i] is the register after i followed
// by k zero bytes, so one step can fold SLICES bytes at once.
constexpr ChecksumTables BuildTables() {
  ChecksumTables tables{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    tables.t[0][i] = c;
  }
  for (uint32_t k = 1; k < SLICES; ++k) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t previous = tables.t[k - 1][i];
      tables.t[k][i] = (previous >> 8) ^ tables.t[0][previous & 0xFF];
    }
  }
  return tables;
}

constexpr ChecksumTables TABLES = BuildTables();
static_assert(TABLES.t[0][1] == 0x77073096u && TABLES.t[0][128] == 0xEDB88320u &&
                  TABLES.t[0][255] == 0x2D02EF8Du,
              "the byte table is the reflected CRC-32 table");

inline uint32_t LoadWord(const uint8_t* p) {
  uint32_t word;
  memcpy(&word, p, sizeof word);
  return word;
}

inline uint32_t Fold(uint32_t word, uint32_t slice) {
  const auto& t = TABLES.t;
  return t[slice + 3][word & 0xFF] ^ t[slice + 2][(word >> 8) & 0xFF] ^
         t[slice + 1][(word >> 16) & 0xFF] ^ t[slice][word >> 24];
}

inline uint32_t BytewiseFrom(uint32_t c, const uint8_t* p, uint32_t length) {
  const uint32_t* t = TABLES.t[0];
  while (length-- > 0) c = (c >> 8) ^ t[(c ^ *p++) & 0xFF];
  return c;
}

}  // namespace

uint32_t Checksum32(const void* data, uint32_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t c = 0;
  while (length >= SLICES) {
    uint32_t w0 = LoadWord(p) ^ c;
    uint32_t w1 = LoadWord(p + 4);
    uint32_t w2 = LoadWord(p + 8);
    uint32_t w3 = LoadWord(p + 12);
    c = Fold(w0, 12) ^ Fold(w1, 8) ^ Fold(w2, 4) ^ Fold(w3, 0);
    p += SLICES;
    length -= SLICES;
  }
  return BytewiseFrom(c, p, length);
}

uint32_t Checksum32Bytewise(const void* data, uint32_t length) {
  return BytewiseFrom(0, static_cast<const uint8_t*>(data), length);
}

const uint32_t* Checksum32Table() { return TABLES.t[0]; }
