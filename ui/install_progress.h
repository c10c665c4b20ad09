#pragma once
// How far the transfer is: the worker publishes it after every block in single
// words that the progress page reads on its own timer without a lock, so the
// worker makes no second call into the page per block.
#include <atomic>
#include <cstdint>
#include <string>

#include "engine/front_end.h"
#include "engine/partition_table.h"

struct InstallProgress {
  std::atomic<uint32_t> blocks{0};     // accepted so far; published last
  std::atomic<uint32_t> partition{0};  // table index of the latest block
  std::atomic<uint32_t> partitionsSent{0};
  std::atomic<uint64_t> bytesDone{0};
  std::atomic<uint64_t> bytesTotal{0};
  // Clock reading (ms) when the first block began; the rate counts from there.
  std::atomic<uint32_t> firstBlockStartMs{0};
};

// The time left is shown once this many blocks have gone and this much time
// has passed since the first began: before, the rate says little.
constexpr uint32_t ESTIMATE_MIN_BLOCKS = 3;
constexpr uint32_t ESTIMATE_MIN_MS = 1000;
// Longer estimates are shown as "more than 99 min".
constexpr uint64_t ESTIMATE_MAX_SECONDS = 99 * 60 + 59;

void ResetProgress(InstallProgress& published);
// On the worker, after each accepted block; nowMs from the clock the page reads.
void PublishBlock(InstallProgress& published, const BlockProgress& block, uint32_t nowMs);
void PublishPartitionSent(InstallProgress& published, uint32_t partition);

// The progress page's line at nowMs, as 8-bit text (partition names byte for
// byte): "Preparing the phone's partitions...", "Writing NAME (I of N): P % of
// T MB[, about M min S s left]" or "Checking the installation...".
std::string ProgressLineText(const InstallProgress& published, const PartitionTable& table,
                             uint32_t nowMs);

// ", about 1 min 20 s left" for the data still to go at the rate so far; empty
// while the rate is not known yet.
std::string TimeLeftText(uint64_t bytesDone, uint64_t bytesTotal, uint32_t blocks,
                         uint32_t elapsedMs);
