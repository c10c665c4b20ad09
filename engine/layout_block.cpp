#include "engine/layout_block.h"

#include <cstring>

#include "engine/checksum.h"

namespace {

// The wire is little-endian whatever the host is.
void PutLittleEndian32(uint8_t* destination, uint32_t value) {
  destination[0] = static_cast<uint8_t>(value);
  destination[1] = static_cast<uint8_t>(value >> 8);
  destination[2] = static_cast<uint8_t>(value >> 16);
  destination[3] = static_cast<uint8_t>(value >> 24);
}

}  // namespace

void BuildLayoutBlock(const PartitionTable& table, LayoutBlock& block) {
  memset(&block, 0, sizeof block);
  uint32_t count = table.count <= MAX_PARTITIONS ? table.count : MAX_PARTITIONS;
  for (uint32_t i = 0; i < count; ++i) {
    const PartitionEntry& entry = table.entries[i];
    LayoutEntry& slot = block.slots[i];
    static_assert(sizeof slot.name == sizeof entry.name, "names travel as they are stored");
    memcpy(slot.name, entry.name, sizeof slot.name);
    PutLittleEndian32(slot.size, entry.size);
    PutLittleEndian32(slot.dataLength, entry.dataLength);
    slot.flags = entry.flags;
    slot.type = entry.type;
  }
  PutLittleEndian32(block.count, count);
  PutLittleEndian32(block.format, LayoutFormat);
  PutLittleEndian32(block.checksum, Checksum32(block.slots, sizeof block.slots));
}
