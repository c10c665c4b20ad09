#pragma once
// How far an installation is: one model for every front end. The thread that
// runs the installation publishes each accepted block in single words that a
// front end reads at any moment, on any thread, without a lock; the estimate
// (the fraction done, the rate, the time left once it is to be trusted) is
// the same for the wizard and the command line, each putting it into its own
// words.
#include <atomic>
#include <cstdint>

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
  // Clock reading (ms) when the latest block was accepted.
  std::atomic<uint32_t> lastBlockEndMs{0};
};

// The rate and the time left are told once this many blocks have gone and
// this much time has passed since the first began: before, they say little.
constexpr uint32_t ESTIMATE_MIN_BLOCKS = 3;
constexpr uint32_t ESTIMATE_MIN_MS = 1000;
// Longer estimates are told as "more than" this.
constexpr uint64_t ESTIMATE_MAX_SECONDS = 99 * 60 + 59;

void ResetProgress(InstallProgress& published);
// After each accepted block; nowMs from the clock the readers use.
void PublishBlock(InstallProgress& published, const BlockProgress& block, uint32_t nowMs);
void PublishPartitionSent(InstallProgress& published, uint32_t partition);
// The time of the transfer so far: from the first block's start to the latest
// block's verdict; 0 before the first block.
uint32_t TransferMs(const InstallProgress& published);

enum class ProgressStage {
  PREPARING,  // no block yet: the phone lays out its partitions
  WRITING,
  CHECKING,  // every byte or every partition sent: the phone's final verdict
};

struct ProgressEstimate {
  ProgressStage stage = ProgressStage::PREPARING;
  uint32_t partition = 0;  // table index of the latest block, within the table
  uint32_t partitions = 0;
  uint64_t bytesDone = 0;
  uint64_t bytesTotal = 0;
  uint32_t percent = 0;  // of the whole package
  uint32_t blocks = 0;
  uint32_t elapsedMs = 0;  // since the first block began
  bool rateKnown = false;
  double bytesPerSecond = 0;
  bool timeLeftKnown = false;
  uint64_t secondsLeft = 0;  // above ESTIMATE_MAX_SECONDS: "more than" that
};

// The estimate at nowMs.
ProgressEstimate EstimateProgress(const InstallProgress& published, const PartitionTable& table,
                                  uint32_t nowMs);

// Seconds still to go at the rate so far, at least 1; false while the rate is
// not to be trusted or nothing is left.
bool EstimateSecondsLeft(uint64_t bytesDone, uint64_t bytesTotal, uint32_t blocks,
                         uint32_t elapsedMs, uint64_t& seconds);
