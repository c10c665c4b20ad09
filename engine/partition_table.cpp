/*
 * Works out a partition's shown name and its block layout from one table entry, keeping no state.
 */
#include "engine/partition_table.h"

#include <cstring>

#include "engine/printable_text.h"
#include "engine/protocol.h"

uint32_t NameLength(const PartitionEntry& entry) {
  return static_cast<uint32_t>(strnlen(entry.name, PARTITION_NAME_SIZE));
}

std::string DisplayName(const PartitionEntry& entry) {
  return PrintableText(entry.name, NameLength(entry));
}

uint32_t BlockSizeOf(const PartitionEntry& entry) {
  return (entry.flags & PARTITION_FLAG_NOSPR) != 0 ? BLOCK_SIZE_NOSPR : BLOCK_SIZE;
}

uint32_t BlockCountOf(const PartitionEntry& entry) {
  const uint32_t blockSize = BlockSizeOf(entry);
  // Rounds up without adding first, which could overflow: with nospr, 524289 bytes give 1 + 1 = 2
  // blocks.
  return entry.dataLength / blockSize + (entry.dataLength % blockSize != 0 ? 1 : 0);
}
