/*
 * Seeds the pattern with a constant, then overwrites each '!' with '?'.
 */
#include "tests/bench/bulk_bytes.h"

#include "tests/support/pattern_bytes.h"

void FillBulk(uint8_t* bytes, uint32_t count) {
  FillPattern(bytes, count, 0x2545F491u);
  for (uint32_t i = 0; i < count; ++i) {
    if (bytes[i] == '!') bytes[i] = '?';
  }
}
