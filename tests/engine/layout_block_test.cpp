/*
 * Builds the layout block from a partition table and compares it with the expected bytes: a
 * checksum word, the count, a format word of 5, then sixteen slots of 28 bytes, 12 + 16 * 28 = 460
 * in all.
 */
#include "engine/layout_block.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/checksum.h"

namespace {

// Reads a little-endian word whatever the host's byte order. The top byte is widened to unsigned
// first, since shifting it as an int could reach the sign bit.
uint32_t Word(const uint8_t* bytes) {
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

TEST(LayoutBlock, EmptyTableIsZeroSlotsWithFormatWord) {
  PartitionTable table{};
  LayoutBlock block;
  // The filler shows up wherever the builder leaves a byte unwritten.
  memset(&block, 0xAA, sizeof block);
  BuildLayoutBlock(table, block);
  uint8_t expected[460] = {0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0};
  EXPECT_EQ(0, memcmp(expected, &block, sizeof expected));
}

// Sixteen entries with distinct values in every byte of every field: each lands
// at its own offset, and the checksum covers all 448 slot bytes.
TEST(LayoutBlock, FullTableFillsEverySlot) {
  PartitionTable table{};
  table.count = 16;
  for (uint32_t i = 0; i < 16; ++i) {
    PartitionEntry& e = table.entries[i];
    memset(e.name, 'a' + static_cast<int>(i), 15);  // 15 bytes, then the NUL
    e.size = 0x01020304u * (i + 1);
    e.dataLength = 0xA0B0C0D0u ^ i;
    // Gives 0x81, 0x83 and so on up to 0x9F, so no two slots share a flag byte.
    e.flags = static_cast<PartitionFlags>(0x81 | i << 1);
    e.type = static_cast<PartitionType>(0x50 + i);
  }
  LayoutBlock block;
  BuildLayoutBlock(table, block);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&block);
  EXPECT_EQ(16u, Word(bytes + 4));
  EXPECT_EQ(5u, Word(bytes + 8));
  for (uint32_t i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    const uint8_t* slot = bytes + 12 + 28 * i;
    EXPECT_EQ(0, memcmp(table.entries[i].name, slot, 16));
    EXPECT_EQ(0, slot[15]);
    EXPECT_EQ(table.entries[i].size, Word(slot + 16));
    EXPECT_EQ(table.entries[i].dataLength, Word(slot + 20));
    EXPECT_EQ(table.entries[i].flags, slot[24]);
    EXPECT_EQ(table.entries[i].type, slot[25]);
    EXPECT_EQ(0, slot[26] | slot[27]);
  }
  EXPECT_EQ(Checksum32Bytewise(bytes + 12, 448), Word(bytes));
}

}  // namespace
