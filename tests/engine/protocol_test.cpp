/*
 * Checks the texts for refused blocks against the shared table BLOCK_STATUS_WORDS and those for
 * refused layouts against a list of its own.
 */
#include "engine/protocol.h"

#include <gtest/gtest.h>

#include "tests/support/status_texts.h"

namespace {

TEST(StatusText, RefusedBlocks) {
  for (const BlockStatusWords& c : BLOCK_STATUS_WORDS) {
    EXPECT_STREQ(c.full, FullBlockStatusText(c.status)) << c.status;
    EXPECT_STREQ(c.partial, PartialBlockStatusText(c.status)) << c.status;
  }
}

// Statuses 0, 8 and 0xFFFFFFFF lie outside 2 to 7, so they must give the fallback text.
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
