#include "engine/install_progress.h"

void ResetProgress(InstallProgress& published) {
  published.blocks.store(0);
  published.partition.store(0);
  published.partitionsSent.store(0);
  published.bytesDone.store(0);
  published.bytesTotal.store(0);
  published.firstBlockStartMs.store(0);
  published.lastBlockEndMs.store(0);
}

void PublishBlock(InstallProgress& published, const BlockProgress& block, uint32_t nowMs) {
  const uint32_t blocks = published.blocks.load(std::memory_order_relaxed);
  if (blocks == 0) {
    published.firstBlockStartMs.store(nowMs - block.elapsedMs, std::memory_order_relaxed);
  }
  published.partition.store(block.partition, std::memory_order_relaxed);
  published.bytesDone.store(block.bytesDone, std::memory_order_relaxed);
  published.bytesTotal.store(block.bytesTotal, std::memory_order_relaxed);
  published.lastBlockEndMs.store(nowMs, std::memory_order_relaxed);
  // Last, so that a reader that sees the count sees the rest of this block.
  published.blocks.store(blocks + 1, std::memory_order_release);
}

void PublishPartitionSent(InstallProgress& published, uint32_t partition) {
  published.partitionsSent.store(partition + 1, std::memory_order_release);
}

uint32_t TransferMs(const InstallProgress& published) {
  if (published.blocks.load(std::memory_order_acquire) == 0) return 0;
  return published.lastBlockEndMs.load(std::memory_order_relaxed) -
         published.firstBlockStartMs.load(std::memory_order_relaxed);
}

namespace {

// A reading of the clock taken just before the first block was published
// looks like a time far ahead: not known either.
bool Trusted(uint32_t blocks, uint32_t elapsedMs) {
  return blocks >= ESTIMATE_MIN_BLOCKS && elapsedMs >= ESTIMATE_MIN_MS && elapsedMs <= INT32_MAX;
}

}  // namespace

bool EstimateSecondsLeft(uint64_t bytesDone, uint64_t bytesTotal, uint32_t blocks,
                         uint32_t elapsedMs, uint64_t& seconds) {
  // Nothing done would divide by zero, and more done than the total would wrap the subtraction.
  // With 3,000,000 of 12,000,000 bytes done in 6000 ms, the rest takes 18 s.
  if (!Trusted(blocks, elapsedMs) || bytesDone == 0 || bytesDone >= bytesTotal) return false;
  // In floating point: the bytes left times the milliseconds can pass 64 bits.
  const double left = double(bytesTotal - bytesDone) * elapsedMs / double(bytesDone) / 1000.0;
  if (left > double(ESTIMATE_MAX_SECONDS)) {
    seconds = ESTIMATE_MAX_SECONDS + 1;
    return true;
  }
  seconds = static_cast<uint64_t>(left + 0.5);
  if (seconds == 0) seconds = 1;
  return true;
}

ProgressEstimate EstimateProgress(const InstallProgress& published, const PartitionTable& table,
                                  uint32_t nowMs) {
  ProgressEstimate estimate;
  estimate.partitions = table.count;
  const uint32_t blocks = published.blocks.load(std::memory_order_acquire);
  const uint32_t partitionsSent = published.partitionsSent.load(std::memory_order_acquire);
  estimate.blocks = blocks;
  const bool everyPartitionSent = table.count > 0 && partitionsSent >= table.count;
  // With no block there are no byte counts to divide; a table whose partitions hold no data still
  // reaches CHECKING here.
  if (blocks == 0) {
    if (everyPartitionSent) estimate.stage = ProgressStage::CHECKING;
    return estimate;
  }
  estimate.bytesDone = published.bytesDone.load(std::memory_order_relaxed);
  estimate.bytesTotal = published.bytesTotal.load(std::memory_order_relaxed);
  uint32_t partition = published.partition.load(std::memory_order_relaxed);
  if (partition >= table.count) partition = table.count > 0 ? table.count - 1 : 0;
  estimate.partition = partition;
  const bool allBytes = estimate.bytesDone >= estimate.bytesTotal;
  // allBytes also keeps a total of zero away from the division. Rounded down: 999 of 1000 bytes is
  // 99.
  estimate.percent =
      allBytes ? 100 : static_cast<uint32_t>(estimate.bytesDone * 100 / estimate.bytesTotal);
  estimate.elapsedMs = nowMs - published.firstBlockStartMs.load(std::memory_order_relaxed);
  if (Trusted(blocks, estimate.elapsedMs)) {
    estimate.rateKnown = true;
    estimate.bytesPerSecond = double(estimate.bytesDone) * 1000.0 / estimate.elapsedMs;
  }
  estimate.timeLeftKnown = EstimateSecondsLeft(estimate.bytesDone, estimate.bytesTotal, blocks,
                                               estimate.elapsedMs, estimate.secondsLeft);
  estimate.stage =
      everyPartitionSent || allBytes ? ProgressStage::CHECKING : ProgressStage::WRITING;
  return estimate;
}
