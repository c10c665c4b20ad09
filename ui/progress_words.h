#pragma once
// The progress page's line in the wizard's words.
#include <cstdint>
#include <string>

#include "engine/install_progress.h"
#include "engine/partition_table.h"

// The line at nowMs, as 8-bit text (partition names byte for byte):
// "Preparing the phone's partitions...", "Writing NAME (I of N): P % of T MB[,
// about M min S s left]" or "Checking the installation...".
std::string ProgressLineText(const InstallProgress& published, const PartitionTable& table,
                             uint32_t nowMs);

// ", about 1 min 20 s left" for the data still to go at the rate so far; empty
// while the rate is not known yet.
std::string TimeLeftText(uint64_t bytesDone, uint64_t bytesTotal, uint32_t blocks,
                         uint32_t elapsedMs);
