/*
 * Makes repeatable pseudo-random test data from a seed and packs small byte lists into strings.
 */
#include "tests/support/pattern_bytes.h"

// xorshift32 from a state that no seed makes 0.
void FillPattern(uint8_t* bytes, uint32_t count, uint32_t seed) {
  uint32_t state = seed * 2654435761u + 1;
  for (uint32_t i = 0; i < count; ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    // Only the low byte is kept: seed 0 starts at state 1, the three shifts make it 0x42021, and
    // the first byte is 0x21.
    bytes[i] = static_cast<uint8_t>(state);
  }
}

std::vector<uint8_t> PatternBytes(uint32_t count, uint32_t seed) {
  std::vector<uint8_t> bytes(count);
  FillPattern(bytes.data(), count, seed);
  return bytes;
}

std::string Bytes(std::initializer_list<uint8_t> bytes) {
  // The iterator pair sets the length, so zero bytes stay in the string.
  return std::string(bytes.begin(), bytes.end());
}

std::string Word(uint32_t value) {
  return Bytes({static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)});
}
