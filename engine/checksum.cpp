#include "engine/checksum.h"

#include <cstring>

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the word-wise checksum loads little-endian words"
#endif

namespace {

constexpr uint32_t POLYNOMIAL = 0xEDB88320u;  // 0x04C11DB7 in reflected bit order
constexpr uint32_t SLICES = 16;               // bytes folded per step
constexpr uint32_t LANES = 3;                 // independent steps in flight
// Below this the lanes' final merge costs more than their parallelism saves.
constexpr uint32_t LANE_THRESHOLD = 16384;

struct ChecksumTables {
  uint32_t byTable[SLICES][256];
  uint32_t zeroBytes[32];  // x^(8 * 2^k) mod P: appending 2^k zero bytes
};

// The register value as a polynomial, reflected: bit 31 holds x^0.
constexpr uint32_t MultiplyModP(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (uint32_t bit = 0x80000000u; bit != 0; bit >>= 1) {
    if (a & bit) product ^= b;
    b = (b & 1) ? (b >> 1) ^ POLYNOMIAL : b >> 1;
  }
  return product;
}

// byTable[0] is the byte-at-a-time table; byTable[k][i] is the register after
// byte i and k zero bytes, so that one step can fold SLICES bytes at once.
constexpr ChecksumTables BuildTables() {
  ChecksumTables tables{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ POLYNOMIAL : c >> 1;
    tables.byTable[0][i] = c;
  }
  for (uint32_t k = 1; k < SLICES; ++k) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t previous = tables.byTable[k - 1][i];
      tables.byTable[k][i] = (previous >> 8) ^ tables.byTable[0][previous & 0xFF];
    }
  }
  tables.zeroBytes[0] = 0x80000000u >> 8;  // x^8
  for (uint32_t k = 1; k < 32; ++k) {
    tables.zeroBytes[k] = MultiplyModP(tables.zeroBytes[k - 1], tables.zeroBytes[k - 1]);
  }
  return tables;
}

constexpr ChecksumTables TABLES = BuildTables();
static_assert(TABLES.byTable[0][1] == 0x77073096u && TABLES.byTable[0][128] == 0xEDB88320u &&
                  TABLES.byTable[0][255] == 0x2D02EF8Du,
              "the byte table is the reflected CRC-32 table");

// With no initial value and no final inversion the checksum is linear, and
// appending n zero bytes multiplies the register by x^(8n) mod P.
uint32_t AppendZeroBytes(uint32_t c, uint32_t n) {
  for (uint32_t k = 0; n != 0; ++k, n >>= 1) {
    if (n & 1) c = MultiplyModP(c, TABLES.zeroBytes[k]);
  }
  return c;
}

inline uint32_t LoadWord(const uint8_t* p) {
  uint32_t word;
  memcpy(&word, p, sizeof word);
  return word;
}

inline uint32_t FoldWord(uint32_t word, uint32_t slice) {
  const auto& t = TABLES.byTable;
  return t[slice + 3][word & 0xFF] ^ t[slice + 2][(word >> 8) & 0xFF] ^
         t[slice + 1][(word >> 16) & 0xFF] ^ t[slice][word >> 24];
}

// One step: the register and the next SLICES bytes to the new register.
inline uint32_t Step(uint32_t c, const uint8_t* p) {
  return FoldWord(LoadWord(p) ^ c, 12) ^ FoldWord(LoadWord(p + 4), 8) ^
         FoldWord(LoadWord(p + 8), 4) ^ FoldWord(LoadWord(p + 12), 0);
}

uint32_t BytewiseFrom(uint32_t c, const uint8_t* p, uint32_t length) {
  const uint32_t* t = TABLES.byTable[0];
  while (length-- > 0) c = (c >> 8) ^ t[(c ^ *p++) & 0xFF];
  return c;
}

uint32_t SlicedFrom(uint32_t c, const uint8_t* p, uint32_t length) {
  for (; length >= SLICES; length -= SLICES, p += SLICES) c = Step(c, p);
  return BytewiseFrom(c, p, length);
}

}  // namespace

uint32_t Checksum32(const void* data, uint32_t length) { return Checksum32From(0, data, length); }

uint32_t Checksum32From(uint32_t before, const void* data, uint32_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (length < LANE_THRESHOLD) return SlicedFrom(before, p, length);
  // Three equal lanes checksummed side by side keep more lookups in flight
  // than one chain of steps; then the lanes are joined as if in sequence.
  static_assert(LANES == 3, "the lanes are unrolled by hand");
  uint32_t lane = length / LANES / SLICES * SLICES;
  const uint8_t* p1 = p + lane;
  const uint8_t* p2 = p1 + lane;
  // The lanes are joined linearly, so the first may start from any register.
  uint32_t c0 = before, c1 = 0, c2 = 0;
  for (uint32_t offset = 0; offset < lane; offset += SLICES) {
    c0 = Step(c0, p + offset);
    c1 = Step(c1, p1 + offset);
    c2 = Step(c2, p2 + offset);
  }
  uint32_t c = AppendZeroBytes(AppendZeroBytes(c0, lane) ^ c1, lane) ^ c2;
  return SlicedFrom(c, p2 + lane, length - LANES * lane);
}

uint32_t Checksum32Bytewise(const void* data, uint32_t length) {
  return BytewiseFrom(0, static_cast<const uint8_t*>(data), length);
}

const uint32_t* Checksum32Table() { return TABLES.byTable[0]; }
