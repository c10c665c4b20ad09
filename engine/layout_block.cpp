/*
 * Turns the partition table into the fixed block sent to the phone, storing numbers byte by byte
 * in little-endian order.
 */
#include "engine/layout_block.h"

#include <cstring>

#include "engine/checksum.h"
#include "engine/little_endian.h"

void BuildLayoutBlock(const PartitionTable& table, LayoutBlock& block) {
  // Unused slots and reserved bytes must be zero, because the checksum covers all slots, not only
  // the filled ones.
  memset(&block, 0, sizeof block);
  uint32_t count = table.count <= MAX_PARTITIONS ? table.count : MAX_PARTITIONS;
  for (uint32_t i = 0; i < count; ++i) {
    const PartitionEntry& entry = table.entries[i];
    LayoutEntry& slot = block.slots[i];
    static_assert(sizeof slot.name == sizeof entry.name, "names travel as they are stored");
    memcpy(slot.name, entry.name, sizeof slot.name);
    StoreLittle32(slot.size, entry.size);
    StoreLittle32(slot.dataLength, entry.dataLength);
    slot.flags = entry.flags;
    slot.type = entry.type;
  }
  StoreLittle32(block.count, count);
  StoreLittle32(block.format, LayoutFormat);
  // Computed last, once the slots are final.
  StoreLittle32(block.checksum, Checksum32(block.slots, sizeof block.slots));
}
