#pragma once
// The loaded partition layout: what flash.cfg describes, validated.
#include <cstdint>
#include <string>

#include "engine/text16.h"

using PartitionType = uint8_t;
using PartitionFlags = uint8_t;

enum : PartitionType {
  PARTITION_TYPE_WPH = 0x10,
  PARTITION_TYPE_YA = 0x50,
  PARTITION_TYPE_SQFS = 0x51,
  PARTITION_TYPE_AB = 0x52,
  PARTITION_TYPE_RAW = 0x53,
};

enum : PartitionFlags {
  PARTITION_FLAG_ALWAYS = 0x01,
  PARTITION_FLAG_NOSPR = 0x04,
  PARTITION_FLAG_RO = 0x08,
  PARTITION_FLAG_ASIZE = 0x10,
  PARTITION_FLAG_NORS = 0x20,
  PARTITION_FLAG_HR = 0x40,
  PARTITION_FLAG_BOOT = 0x80,
};

constexpr uint32_t MAX_PARTITIONS = 16;
constexpr uint32_t PARTITION_NAME_SIZE = 16;
constexpr uint32_t DATA_FILE_PATH_UNITS = 260;

struct PartitionEntry {
  char name[PARTITION_NAME_SIZE];  // 1 to 15 bytes, NUL-padded
  uint32_t size;                   // 0 for "allsize"
  PartitionFlags flags;
  PartitionType type;
  uint32_t dataLength;                   // 0: nothing is sent
  Utf16 dataFile[DATA_FILE_PATH_UNITS];  // all zero when no file is named
};

struct PartitionTable {
  uint32_t count;
  PartitionEntry entries[MAX_PARTITIONS];
};

// Bytes of the name before its NUL padding.
uint32_t NameLength(const PartitionEntry& entry);
// The name for people: printable as it stands, other bytes escaped.
std::string DisplayName(const PartitionEntry& entry);
// Data bytes per block: 512 KiB with "nospr", else 528 KiB.
uint32_t BlockSizeOf(const PartitionEntry& entry);
// Blocks the data length takes, the shorter last one included.
uint32_t BlockCountOf(const PartitionEntry& entry);
