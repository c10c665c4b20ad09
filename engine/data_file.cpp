#include "engine/data_file.h"

bool DataFile::Skip(uint64_t length) {
  uint8_t discard[16384];
  while (length > 0) {
    const uint32_t piece = length < sizeof discard ? static_cast<uint32_t>(length) : sizeof discard;
    if (!Read(discard, piece)) return false;
    length -= piece;
  }
  return true;
}
