/*
 * Checks the one-line text of the progress page and the time estimate at its end, without a window
 * or a real clock. A test fills an InstallProgress through PublishBlock and PublishPartitionSent,
 * then hands it to ProgressLineText with a partition table and a made-up clock reading. The table
 * supplies names and the partition count, the published record the byte counts and the start time.
 * TimeLeftText is also tested directly with plain numbers.
 */
#include "ui/progress_words.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

PartitionTable FiveLikeTheBenchmark() {
  PartitionTable table = {};
  const char* names[] = {"misc", "boot", "system", "cache", "userdata"};
  const uint32_t lengths[] = {0, 8389608, 100663296, 33554432, 69206016};
  table.count = 5;
  for (uint32_t i = 0; i < table.count; ++i) {
    strncpy(table.entries[i].name, names[i], PARTITION_NAME_SIZE - 1);
    table.entries[i].dataLength = lengths[i];
  }
  return table;
}

constexpr uint64_t TOTAL = 211813352;  // the five above: "211.8 MB"

// As the worker publishes: the first block began at startMs, the last ended at nowMs.
void Publish(InstallProgress& published, uint32_t blocks, uint32_t partition, uint64_t done,
             uint64_t total, uint32_t startMs) {
  ResetProgress(published);
  for (uint32_t i = 0; i < blocks; ++i) {
    // The start time is worked out as a block's end minus its elapsed time, so a first block of 13
    // ms ending at startMs + 13 puts the start exactly at startMs.
    const uint32_t elapsed = i == 0 ? 13 : 0;
    PublishBlock(published, BlockProgress{partition, 540672, true, elapsed, done, total},
                 startMs + elapsed);
  }
}

TEST(ProgressLine, FollowsTheTransferFromPreparingToChecking) {
  const PartitionTable table = FiveLikeTheBenchmark();
  struct Case {
    const char* name;
    uint32_t blocks, partition;
    uint64_t done;
    uint32_t partitionsSent;
    uint32_t elapsedMs;  // from the first block's start to the page's reading
    const char* line;
  };
  // Percentages round down: 5406720 of 211813352 is 2.55 % and reads 2 %. Time left is the
  // remaining bytes at the average rate so far: 116495336 left after 95318016 in 65457 ms gives
  // 80000 ms, or 1 min 20 s.
  const Case cases[] = {
      {"before the first block", 0, 0, 0, 0, 0, "Preparing the phone's partitions..."},
      {"a partition without data confirmed, no block yet", 0, 0, 0, 1, 0,
       "Preparing the phone's partitions..."},
      {"first block, rate not known yet", 1, 1, 540672, 1, 13,
       "Writing boot (2 of 5): 0 % of 211.8 MB"},
      {"a few blocks but under a second", 5, 2, 95318016, 2, 999,
       "Writing system (3 of 5): 45 % of 211.8 MB"},
      {"a minute and more to go", 180, 2, 95318016, 2, 65457,
       "Writing system (3 of 5): 45 % of 211.8 MB, about 1 min 20 s left"},
      {"whole minutes", 100, 2, TOTAL / 2, 2, 120000,
       "Writing system (3 of 5): 50 % of 211.8 MB, about 2 min left"},
      {"seconds only", 300, 4, 190700000, 4, 90322,
       "Writing userdata (5 of 5): 90 % of 211.8 MB, about 10 s left"},
      {"under half a second left still says 1 s", 390, 4, TOTAL - 1000, 4, 60000,
       "Writing userdata (5 of 5): 99 % of 211.8 MB, about 1 s left"},
      {"a tiny rate", 3, 1, 3000, 1, 3600000,
       "Writing boot (2 of 5): 0 % of 211.8 MB, more than 99 min left"},
      {"a clock reading older than the first block", 10, 1, 5406720, 1, 0xFFFFFFF0u,
       "Writing boot (2 of 5): 2 % of 211.8 MB"},
      {"after the last block", 392, 4, TOTAL, 4, 70000, "Checking the installation..."},
      {"every partition confirmed", 392, 4, TOTAL, 5, 70000, "Checking the installation..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallProgress published;
    const uint32_t start = 0xFFFFF000u;  // the clock wraps during the transfer
    Publish(published, c.blocks, c.partition, c.done, TOTAL, start);
    for (uint32_t i = 0; i < c.partitionsSent; ++i) PublishPartitionSent(published, i);
    // The unsigned addition wraps as the tick count does: 0xFFFFF000 + 65457 is 0xEFB1, and
    // subtracting the start again still gives 65457. An elapsed value of 0xFFFFFFF0 lands 16 ms
    // before the start, and then no time is shown.
    EXPECT_EQ(ProgressLineText(published, table, start + c.elapsedMs), c.line);
  }
}

TEST(ProgressLine, ALayoutWithoutDataGoesFromPreparingToChecking) {
  PartitionTable table = {};
  table.count = 2;
  strcpy(table.entries[0].name, "cache");
  strcpy(table.entries[1].name, "data");
  InstallProgress published;
  EXPECT_EQ(ProgressLineText(published, table, 0), "Preparing the phone's partitions...");
  PublishPartitionSent(published, 0);
  EXPECT_EQ(ProgressLineText(published, table, 0), "Preparing the phone's partitions...");
  // No block arrives in this layout, so the confirmed count reaching table.count is what ends the
  // preparing text.
  PublishPartitionSent(published, 1);
  EXPECT_EQ(ProgressLineText(published, table, 0), "Checking the installation...");
}

TEST(ProgressLine, NamesAndSizesAsTheyStand) {
  PartitionTable table = {};
  table.count = 1;
  // A full 15-byte name with a byte above 0x7F, shown byte for byte.
  memcpy(table.entries[0].name, "abcdefghijklm\xE9z", 15);
  InstallProgress published;
  PublishBlock(published, BlockProgress{0, 100, false, 1, 100, 300000}, 10);
  EXPECT_EQ(ProgressLineText(published, table, 11),
            "Writing abcdefghijklm\xE9z (1 of 1): 0 % of 0.3 MB");
  // Beyond 4 GB: sixteen partitions of nearly 4 GiB each.
  PublishBlock(published, BlockProgress{0, 100, false, 1, 34359738368ull, 68719476720ull}, 10);
  // The record is not reset, so this is its second block, still too few for a time. Both byte
  // counts need 64 bits, and a MB here is 1000000 bytes.
  EXPECT_EQ(ProgressLineText(published, table, 11),
            "Writing abcdefghijklm\xE9z (1 of 1): 50 % of 68719.5 MB");
}

TEST(TimeLeft, OnlyOnceTheRateIsKnown) {
  struct Case {
    uint64_t done, total;
    uint32_t blocks, elapsedMs;
    const char* text;
  };
  // An estimate needs three blocks, 1000 ms, and a done count above zero and below the total.
  // Seconds round to the nearest: 59400 ms reads 59 s, while 59600 ms becomes 60 s and so 1 min.
  // In the last row the remaining bytes times the elapsed ms come to about 2^67, more than 64 bits
  // hold, and the text must still be the upper limit.
  const Case cases[] = {
      {1000, 2000, 2, 5000, ""},
      {1000, 2000, 3, 999, ""},
      {1000, 2000, 3, 1000, ", about 1 s left"},
      {0, 2000, 3, 5000, ""},
      {2000, 2000, 3, 5000, ""},
      {1000, 2000, 3, 59400, ", about 59 s left"},
      {1000, 2000, 3, 59600, ", about 1 min left"},
      {1000, 2000, 3, 5999000, ", about 99 min 59 s left"},
      {1000, 2000, 3, 6000000, ", more than 99 min left"},
      {1, 68719476720ull, 3, 0x7FFFFFFF, ", more than 99 min left"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TimeLeftText(c.done, c.total, c.blocks, c.elapsedMs), c.text)
        << c.done << " of " << c.total << " in " << c.blocks << " blocks, " << c.elapsedMs << " ms";
  }
}

}  // namespace
