#pragma once
// The 460-byte little-endian wire form of the partition table sent after "CFG!".
#include <cstdint>

#include "engine/partition_table.h"

constexpr uint32_t LayoutFormat = 5;

struct LayoutEntry {
  uint8_t name[16];
  uint8_t size[4];
  uint8_t dataLength[4];
  uint8_t flags;
  uint8_t type;
  uint8_t reserved[2];
};
static_assert(sizeof(LayoutEntry) == 28, "a layout slot is 28 bytes on the wire");

struct LayoutBlock {
  uint8_t checksum[4];  // Checksum32 over slots
  uint8_t count[4];
  uint8_t format[4];
  LayoutEntry slots[MAX_PARTITIONS];
};
static_assert(sizeof(LayoutBlock) == 460, "the layout block is 460 bytes on the wire");

void BuildLayoutBlock(const PartitionTable& table, LayoutBlock& block);
