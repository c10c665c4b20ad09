#include "engine/install_progress.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The transfer's time runs from the first block's start to the latest verdict.
TEST(InstallProgress, TheFirstBlockStartsTheClockOnce) {
  InstallProgress published;
  EXPECT_EQ(TransferMs(published), 0u);
  PublishBlock(published, BlockProgress{0, 540672, true, 40, 540672, 10 * 540672}, 1040);
  EXPECT_EQ(TransferMs(published), 40u);
  PublishBlock(published, BlockProgress{0, 540672, true, 500, 2 * 540672, 10 * 540672}, 5000);
  EXPECT_EQ(published.firstBlockStartMs.load(), 1000u);
  EXPECT_EQ(published.blocks.load(), 2u);
  EXPECT_EQ(published.bytesDone.load(), 2u * 540672);
  EXPECT_EQ(TransferMs(published), 4000u);
  // Across the clock's wrap.
  ResetProgress(published);
  EXPECT_EQ(TransferMs(published), 0u);
  PublishBlock(published, BlockProgress{0, 540672, true, 30, 540672, 10 * 540672}, 0xFFFFFFF0u);
  PublishBlock(published, BlockProgress{0, 540672, true, 30, 2 * 540672, 10 * 540672}, 20);
  EXPECT_EQ(TransferMs(published), 66u);
  ResetProgress(published);
  EXPECT_EQ(published.blocks.load(), 0u);
}

// The estimate both front ends put into words: the rate and the time left
// only once three blocks and a second have gone.
TEST(InstallProgress, TheEstimateTrustsTheRateOnlyAfterThreeBlocksAndASecond) {
  PartitionTable table = {};
  table.count = 2;
  table.entries[1].dataLength = 10 * 540672;
  struct Case {
    uint32_t blocks;
    uint32_t elapsedMs;
    bool known;
  };
  // Two blocks are too few even after 5 s, and three are too early at 999 ms. Three at exactly
  // 1000 ms pass, so both limits are inclusive.
  for (const Case& c : {Case{2, 5000, false}, Case{3, 999, false}, Case{3, 1000, true}}) {
    SCOPED_TRACE(::testing::Message() << c.blocks << " blocks, " << c.elapsedMs << " ms");
    InstallProgress published;
    for (uint32_t i = 1; i <= c.blocks; ++i) {
      PublishBlock(published, BlockProgress{1, 540672, true, 0, i * 540672ull, 10 * 540672ull},
                   100);
    }
    const ProgressEstimate estimate = EstimateProgress(published, table, 100 + c.elapsedMs);
    EXPECT_EQ(ProgressStage::WRITING, estimate.stage);
    EXPECT_EQ(1u, estimate.partition);
    EXPECT_EQ(c.blocks * 10u, estimate.percent);
    EXPECT_EQ(c.known, estimate.rateKnown);
    EXPECT_EQ(c.known, estimate.timeLeftKnown);
    if (c.known) {
      EXPECT_DOUBLE_EQ(3 * 540672 * 1000.0 / c.elapsedMs, estimate.bytesPerSecond);
      // Three blocks in one second leave seven, and 7 / 3 = 2.33 s is reported as 2.
      EXPECT_EQ(2u, estimate.secondsLeft);
    }
  }
}

}  // namespace
