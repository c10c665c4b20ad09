/*
 * Turns a received layout block into native integers and chooses the status word that answers it.
 * DecodeLayout comes first and rejects nothing: it fills every slot, whatever the count says.
 * JudgeLayout then needs the same bytes beside the decoded result, since reserved bytes and unused
 * slots are checked raw, and the first check that fails decides the status. The other functions
 * read a single flags or type byte, for the block size or for display.
 */
#include "tools/virtual-phone/layout_check.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "tools/virtual-phone/phone_checksum.h"
#include "tools/virtual-phone/phone_wire.h"

namespace {

// The checksum runs from here to the end of the block, so the count and format words are not
// covered by it. The refusal text names bytes 12 to 459 literally and must change with the
// structure.
constexpr size_t SLOTS_OFFSET = offsetof(LayoutBlock, slots);

}  // namespace

void DecodeLayout(const uint8_t (&bytes)[sizeof(LayoutBlock)], ReceivedLayout& layout) {
  LayoutBlock block;
  std::memcpy(&block, bytes, sizeof block);
  layout.checksum = LittleEndian32(block.checksum);
  layout.computedChecksum = PhoneChecksum(bytes + SLOTS_OFFSET, sizeof bytes - SLOTS_OFFSET);
  layout.count = LittleEndian32(block.count);
  layout.format = LittleEndian32(block.format);
  // A count of 20 gives slotCount 16, while count keeps 20 for JudgeLayout to refuse.
  layout.slotCount = layout.count < MAX_PARTITIONS ? layout.count : MAX_PARTITIONS;
  for (uint32_t i = 0; i < MAX_PARTITIONS; ++i) {
    const LayoutEntry& entry = block.slots[i];
    ReceivedSlot& slot = layout.slots[i];
    std::memcpy(slot.name, entry.name, sizeof slot.name);
    slot.nameLength = 0;
    // Sixteen nonzero bytes stop the scan at 16, which JudgeLayout takes as a missing terminator.
    while (slot.nameLength < sizeof slot.name && slot.name[slot.nameLength] != 0) {
      ++slot.nameLength;
    }
    slot.size = LittleEndian32(entry.size);
    slot.dataLength = LittleEndian32(entry.dataLength);
    slot.flags = entry.flags;
    slot.type = entry.type;
  }
}

LayoutVerdict JudgeLayout(const uint8_t (&bytes)[sizeof(LayoutBlock)],
                          const ReceivedLayout& layout) {
  // Checked first, so damaged slot bytes yield status 2 rather than a misleading complaint about a
  // field.
  if (layout.checksum != layout.computedChecksum) {
    return {2, "layout checksum " + Hex32(layout.checksum) + " does not match " +
                   Hex32(layout.computedChecksum) + " computed over bytes 12 to 459"};
  }
  if (layout.count > MAX_PARTITIONS) {
    return {7, "partition count " + std::to_string(layout.count) + " is beyond 16"};
  }
  if (layout.format != LayoutFormat) {
    return {7, "format word " + std::to_string(layout.format) + " is not 5"};
  }
  uint32_t autosize = 0;
  for (uint32_t i = 0; i < MAX_PARTITIONS; ++i) {
    const uint8_t* raw = bytes + SLOTS_OFFSET + i * sizeof(LayoutEntry);
    const ReceivedSlot& slot = layout.slots[i];
    std::string where = "slot " + std::to_string(i);
    // With a count of 3, slots 3 to 15 must be zero in all bytes, reserved ones included.
    if (i >= layout.count) {
      for (size_t k = 0; k < sizeof(LayoutEntry); ++k) {
        if (raw[k] != 0) return {7, where + " lies beyond the count but is not all zero"};
      }
      continue;
    }
    if (raw[offsetof(LayoutEntry, reserved)] != 0 ||
        raw[offsetof(LayoutEntry, reserved) + 1] != 0) {
      return {7, where + " has nonzero reserved bytes"};
    }
    if (slot.nameLength == 0) return {7, where + " has an empty name"};
    if (slot.nameLength == sizeof slot.name) return {7, where + " has a name without an end"};
    for (uint32_t k = slot.nameLength; k < sizeof slot.name; ++k) {
      if (slot.name[k] != 0) return {7, where + " has bytes after the end of its name"};
    }
    // Size 0 leaves nothing to compare dataLength with, so that check applies to sized partitions
    // only.
    if (slot.size == 0) {
      if (++autosize > 1) return {3, where + " is a second partition of size 0 (autosize)"};
    } else if (slot.dataLength > slot.size) {
      return {5, where + " announces " + std::to_string(slot.dataLength) +
                     " data bytes for a partition of " + std::to_string(slot.size) + " bytes"};
    }
  }
  return {STATUS_SUCCESS, ""};
}

uint32_t BlockSizeFor(uint8_t flags) {
  return (flags & PARTITION_FLAG_NOSPR) != 0 ? BLOCK_SIZE_NOSPR : BLOCK_SIZE;
}

std::string FlagsText(uint8_t flags) {
  static const struct {
    uint8_t bit;
    const char* name;
  } NAMES[] = {{PARTITION_FLAG_NOSPR, "nospr"}, {PARTITION_FLAG_RO, "ro"},
               {PARTITION_FLAG_ASIZE, "asize"}, {PARTITION_FLAG_NORS, "nors"},
               {PARTITION_FLAG_HR, "hr"},       {PARTITION_FLAG_BOOT, "boot"}};
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02X", flags);
  std::string names;
  // Names follow the table's order; a set bit without an entry shows only in the hex value.
  for (const auto& n : NAMES) {
    if ((flags & n.bit) != 0) names += (names.empty() ? "" : "|") + std::string(n.name);
  }
  return names.empty() ? std::string(hex) : std::string(hex) + " (" + names + ")";
}

std::string TypeText(uint8_t type) {
  const char* name = "unknown";
  switch (type) {
    case PARTITION_TYPE_WPH:
      name = "wph";
      break;
    case PARTITION_TYPE_YA:
      name = "ya";
      break;
    case PARTITION_TYPE_SQFS:
      name = "sqfs";
      break;
    case PARTITION_TYPE_AB:
      name = "ab";
      break;
    case PARTITION_TYPE_RAW:
      name = "raw";
      break;
  }
  // The longest result, "unknown (0xFF)", takes 14 characters and the terminator.
  char text[24];
  std::snprintf(text, sizeof text, "%s (0x%02X)", name, type);
  return text;
}
