/*
 * Fills the junk from a seeded linear congruential generator, so the same seed repeats the same
 * bytes, then patches it to keep the marker rules.
 */
#include "tools/virtual-phone/marker_junk.h"

#include <cstring>

std::vector<uint8_t> MarkerJunk(const char (&marker)[4], uint32_t count, uint32_t seed) {
  std::vector<uint8_t> junk(count);
  uint32_t x = 0x9E3779B9u ^ seed;
  for (uint8_t& b : junk) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(x >> 24);
  }
  if (count >= 3) {
    junk[0] = static_cast<uint8_t>(marker[0]);
    junk[1] = static_cast<uint8_t>(marker[1]);
    junk[2] = '#';
  }
  // '#' is in no marker, so each replacement below breaks what it must.
  for (size_t i = 0; i + 4 <= count; ++i) {
    if (std::memcmp(&junk[i], marker, 4) == 0) junk[i + 3] = '#';
  }
  // For the marker "CFG!", an ending "CF" becomes "C#", which starts no marker.
  for (uint32_t length = 1; length <= 3 && length <= count; ++length) {
    if (std::memcmp(&junk[count - length], marker, length) == 0) junk[count - 1] = '#';
  }
  return junk;
}
