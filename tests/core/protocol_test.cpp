/*
 * Holds the wording of refusals to tables of status numbers and expected texts. Block statuses go
 * through both FullBlockStatusText and PartialBlockStatusText, layout statuses through
 * LayoutStatusText. Both tables also carry numbers beside the named ones and the largest 32-bit
 * value, so the fallback texts are fixed as well.
 */
#include "engine/protocol.h"

#include <gtest/gtest.h>

namespace {

// Status 3 is the one row whose two texts differ: "Partition receive CRC error" for a full block,
// "Partition receive error" for a partial one.
TEST(StatusText, RefusedBlocks) {
  struct Case {
    uint32_t status;
    const char* full;
    const char* partial;
  } cases[] = {
      {0, "Partition unknown error", "Partition unknown error"},
      {2, "Partition CRC error", "Partition CRC error"},
      {3, "Partition receive CRC error", "Partition receive error"},
      {4, "Partition generic error", "Partition generic error"},
      {5, "Partition receive data error", "Partition receive data error"},
      {6, "Wrong block.", "Wrong block."},
      {7, "Wrong partition.", "Wrong partition."},
      {8, "Block is after end.", "Block is after end."},
      {9, "SI flash must have all sectors full.", "SI flash must have all sectors full."},
      {10, "flash write failed.", "flash write failed."},
      {11, "Partition unknown error", "Partition unknown error"},
      {0xFFFFFFFFu, "Partition unknown error", "Partition unknown error"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(c.full, FullBlockStatusText(c.status)) << c.status;
    EXPECT_STREQ(c.partial, PartialBlockStatusText(c.status)) << c.status;
  }
}

// The texts are compared character by character, so a changed spelling or full stop fails.
TEST(StatusText, RefusedLayouts) {
  struct Case {
    uint32_t status;
    const char* text;
  } cases[] = {
      {0, "Unknown error"},
      {2, "Config CRC failed"},
      {3, "More than one autosize partition"},
      {4, "To many bad blocks"},
      {5, "Can't add partition. check size."},
      {6, "Size is too big."},
      {7, "Epic fail."},
      {8, "Unknown error"},
      {0xFFFFFFFFu, "Unknown error"},
  };
  for (const Case& c : cases) EXPECT_STREQ(c.text, LayoutStatusText(c.status)) << c.status;
}

}  // namespace
