#include "tests/bench/bulk_bytes.h"

void FillBulk(uint8_t* bytes, uint32_t count) {
  uint32_t state = 0x2545F491u;
  for (uint32_t i = 0; i < count; ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    bytes[i] = static_cast<uint8_t>(state) == '!' ? '?' : static_cast<uint8_t>(state);
  }
}
