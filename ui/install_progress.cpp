/*
 * Carries the transfer's progress from the worker to the page and turns it into a line of text.
 * The worker stores each block's figures and raises the block count last; the reader loads that
 * count first, so it never pairs a new count with older figures. The text depends only on the
 * published values, the table and the given time.
 */
#include "ui/install_progress.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

constexpr char PREPARING_TEXT[] = "Preparing the phone's partitions...";
constexpr char CHECKING_TEXT[] = "Checking the installation...";

}  // namespace

void ResetProgress(InstallProgress& published) {
  published.blocks.store(0);
  published.partition.store(0);
  published.partitionsSent.store(0);
  published.bytesDone.store(0);
  published.bytesTotal.store(0);
  published.firstBlockStartMs.store(0);
}

void PublishBlock(InstallProgress& published, const BlockProgress& block, uint32_t nowMs) {
  const uint32_t blocks = published.blocks.load(std::memory_order_relaxed);
  if (blocks == 0) {
    // Dated back to the start of the block: published at 5000 ms after 200 ms of work, it gives
    // 4800.
    published.firstBlockStartMs.store(nowMs - block.elapsedMs, std::memory_order_relaxed);
  }
  published.partition.store(block.partition, std::memory_order_relaxed);
  published.bytesDone.store(block.bytesDone, std::memory_order_relaxed);
  published.bytesTotal.store(block.bytesTotal, std::memory_order_relaxed);
  // Last, so that a reader that sees the count sees the rest of this block.
  published.blocks.store(blocks + 1, std::memory_order_release);
}

void PublishPartitionSent(InstallProgress& published, uint32_t partition) {
  // Turns the table index into a count: finishing index 2 means 3 partitions are sent.
  published.partitionsSent.store(partition + 1, std::memory_order_release);
}

std::string TimeLeftText(uint64_t bytesDone, uint64_t bytesTotal, uint32_t blocks,
                         uint32_t elapsedMs) {
  // A reading of the clock taken just before the first block was published
  // looks like a time far ahead: not known either.
  if (blocks < ESTIMATE_MIN_BLOCKS || elapsedMs < ESTIMATE_MIN_MS || elapsedMs > INT32_MAX ||
      bytesDone == 0 || bytesDone >= bytesTotal) {
    return "";
  }
  // In floating point: the bytes left times the milliseconds can pass 64 bits.
  const double seconds = double(bytesTotal - bytesDone) * elapsedMs / double(bytesDone) / 1000.0;
  if (seconds > double(ESTIMATE_MAX_SECONDS)) return ", more than 99 min left";
  // Rounded to whole seconds, at least 1. With 25 of 100 bytes done in 20000 ms, 75 * 20000 / 25 /
  // 1000 gives 60, shown as "about 1 min left".
  uint64_t whole = static_cast<uint64_t>(seconds + 0.5);
  if (whole == 0) whole = 1;
  char text[48];
  if (whole < 60) {
    snprintf(text, sizeof text, ", about %" PRIu64 " s left", whole);
  } else if (whole % 60 == 0) {
    snprintf(text, sizeof text, ", about %" PRIu64 " min left", whole / 60);
  } else {
    snprintf(text, sizeof text, ", about %" PRIu64 " min %" PRIu64 " s left", whole / 60,
             whole % 60);
  }
  return text;
}

std::string ProgressLineText(const InstallProgress& published, const PartitionTable& table,
                             uint32_t nowMs) {
  const uint32_t blocks = published.blocks.load(std::memory_order_acquire);
  const uint32_t partitionsSent = published.partitionsSent.load(std::memory_order_acquire);
  // Without the count check, an empty table would look finished from the start.
  if (table.count > 0 && partitionsSent >= table.count) return CHECKING_TEXT;
  if (blocks == 0) return PREPARING_TEXT;
  const uint64_t done = published.bytesDone.load(std::memory_order_relaxed);
  const uint64_t total = published.bytesTotal.load(std::memory_order_relaxed);
  // Also guarantees that total is above 0 for the division below.
  if (done >= total) return CHECKING_TEXT;
  uint32_t partition = published.partition.load(std::memory_order_relaxed);
  if (partition >= table.count) partition = table.count > 0 ? table.count - 1 : 0;

  std::string line = "Writing ";
  const char* name = table.entries[partition].name;
  // The name may fill its field without a final null.
  line.append(name, strnlen(name, PARTITION_NAME_SIZE));
  // Rounds to tenths of a megabyte: 12345678 bytes become 123, shown as 12.3.
  const uint64_t tenthsOfMegabytes = (total + 50000) / 100000;
  char numbers[96];
  snprintf(numbers, sizeof numbers,
           " (%" PRIu32 " of %" PRIu32 "): %" PRIu64 " %% of %" PRIu64 ".%" PRIu64 " MB",
           partition + 1, table.count, done * 100 / total, tenthsOfMegabytes / 10,
           tenthsOfMegabytes % 10);
  line += numbers;
  // Unsigned, so the difference stays right when the clock wraps past 32 bits.
  const uint32_t elapsedMs = nowMs - published.firstBlockStartMs.load(std::memory_order_relaxed);
  return line + TimeLeftText(done, total, blocks, elapsedMs);
}
