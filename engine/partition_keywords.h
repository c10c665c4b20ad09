#pragma once
// The words of flash.cfg's type-and-flags field, shared by the loader and
// everything that shows a table back to package makers.
#include <cstdint>

#include "engine/partition_table.h"

struct PartitionKeyword {
  const char* text;  // lower case
  uint8_t value;
};

constexpr uint32_t PARTITION_TYPE_KEYWORD_COUNT = 5;
constexpr uint32_t PARTITION_FLAG_KEYWORD_COUNT = 6;

// In the order the loader applies them; the flags also in bit order.
extern const PartitionKeyword PARTITION_TYPE_KEYWORDS[PARTITION_TYPE_KEYWORD_COUNT];
extern const PartitionKeyword PARTITION_FLAG_KEYWORDS[PARTITION_FLAG_KEYWORD_COUNT];

// The keyword of a type value, or null for a value no keyword gives.
const char* PartitionTypeKeyword(PartitionType type);
