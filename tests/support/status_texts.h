#pragma once
// The boot loader's block statuses with the words the report gives each, for
// a full block and for a partition's shorter last block: the table the tests
// hold the engine's texts against.
#include <cstdint>
#include <vector>

struct BlockStatusWords {
  uint32_t status;
  const char* full;
  const char* partial;
};

extern const std::vector<BlockStatusWords> BLOCK_STATUS_WORDS;
