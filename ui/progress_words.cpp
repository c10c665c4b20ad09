/*
 * Turns the worker's published progress into the one line the progress page shows.
 * EstimateProgress settles the stage and the figures; fixed texts serve the preparing and checking
 * stages, and the writing stage gets its numbers here and the time left from TimeLeftText.
 */
#include "ui/progress_words.h"

#include <cinttypes>
#include <cstdio>

namespace {

constexpr char PREPARING_TEXT[] = "Preparing the phone's partitions...";
constexpr char CHECKING_TEXT[] = "Checking the installation...";

}  // namespace

std::string TimeLeftText(uint64_t bytesDone, uint64_t bytesTotal, uint32_t blocks,
                         uint32_t elapsedMs) {
  uint64_t whole = 0;
  if (!EstimateSecondsLeft(bytesDone, bytesTotal, blocks, elapsedMs, whole)) return "";
  if (whole > ESTIMATE_MAX_SECONDS) return ", more than 99 min left";
  char text[48];
  if (whole < 60) {
    snprintf(text, sizeof text, ", about %" PRIu64 " s left", whole);
  } else if (whole % 60 == 0) {
    // Whole minutes drop the seconds: 120 gives "2 min", 135 gives "2 min 15 s" and 45 stays "45
    // s".
    snprintf(text, sizeof text, ", about %" PRIu64 " min left", whole / 60);
  } else {
    snprintf(text, sizeof text, ", about %" PRIu64 " min %" PRIu64 " s left", whole / 60,
             whole % 60);
  }
  return text;
}

std::string ProgressLineText(const InstallProgress& published, const PartitionTable& table,
                             uint32_t nowMs) {
  const ProgressEstimate estimate = EstimateProgress(published, table, nowMs);
  if (estimate.stage == ProgressStage::CHECKING) return CHECKING_TEXT;
  if (estimate.stage == ProgressStage::PREPARING) return PREPARING_TEXT;
  // The table is indexed only after the other two stages have returned; the zero-based index is
  // shown plus one.
  const PartitionEntry& entry = table.entries[estimate.partition];
  std::string line = "Writing ";
  line.append(entry.name, NameLength(entry));
  // Rounds to the nearest tenth of a decimal megabyte in integers: 1,960,000 bytes become 20
  // tenths, shown as 2.0 MB.
  const uint64_t tenthsOfMegabytes = (estimate.bytesTotal + 50000) / 100000;
  char numbers[96];
  snprintf(numbers, sizeof numbers,
           " (%" PRIu32 " of %" PRIu32 "): %" PRIu32 " %% of %" PRIu64 ".%" PRIu64 " MB",
           estimate.partition + 1, table.count, estimate.percent, tenthsOfMegabytes / 10,
           tenthsOfMegabytes % 10);
  line += numbers;
  return line +
         TimeLeftText(estimate.bytesDone, estimate.bytesTotal, estimate.blocks, estimate.elapsedMs);
}
