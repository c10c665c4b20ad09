#pragma once
// The layout block as the boot loader receives it after "CFG!", and its
// verdict: the status word sent after "CFN!".
#include <cstdint>
#include <string>

#include "engine/layout_block.h"

struct ReceivedSlot {
  uint8_t name[16];
  uint32_t nameLength;  // bytes before the first zero byte, at most 16
  uint32_t size;
  uint32_t dataLength;
  uint8_t flags;
  uint8_t type;
};

struct ReceivedLayout {
  uint32_t checksum;          // as sent
  uint32_t computedChecksum;  // over bytes 12 to 459 as received
  uint32_t count;             // as sent, possibly beyond 16
  uint32_t format;
  uint32_t slotCount;  // count limited to the 16 slots
  ReceivedSlot slots[MAX_PARTITIONS];
};

struct LayoutVerdict {
  uint32_t status;     // 1 accepted; 2 checksum; 3 two autosize; 5 size; 7 malformed
  std::string reason;  // empty when accepted
};

void DecodeLayout(const uint8_t (&bytes)[sizeof(LayoutBlock)], ReceivedLayout& layout);

LayoutVerdict JudgeLayout(const uint8_t (&bytes)[sizeof(LayoutBlock)],
                          const ReceivedLayout& layout);

uint32_t BlockSizeFor(uint8_t flags);

// "0x15 (nospr|asize)", "raw (0x53)".
std::string FlagsText(uint8_t flags);
std::string TypeText(uint8_t type);
