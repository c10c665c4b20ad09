#include "engine/logged_front_end.h"

#include <cinttypes>
#include <cstdio>

#include "engine/layout_report.h"

std::string PartitionLogText(uint32_t index, const PartitionEntry& entry, uint64_t bytes,
                             uint32_t blocks, uint64_t ms) {
  char text[160];
  const std::string name = DisplayName(entry);
  if (blocks == 0) {
    snprintf(text, sizeof text, "partition %" PRIu32 " %s: no data", index, name.c_str());
  } else if (ms == 0) {
    snprintf(text, sizeof text,
             "partition %" PRIu32 " %s: %" PRIu64 " bytes in %" PRIu32 " block%s, under 1 ms",
             index, name.c_str(), bytes, blocks, blocks == 1 ? "" : "s");
  } else {
    // Bytes per millisecond divided by 1000 are decimal megabytes per second: 5,000,000 bytes in
    // 2000 ms give 2.5 MB/s. The branch above keeps ms from being zero here.
    snprintf(text, sizeof text,
             "partition %" PRIu32 " %s: %" PRIu64 " bytes in %" PRIu32
             " block%s, %.3f s, %.1f MB/s",
             index, name.c_str(), bytes, blocks, blocks == 1 ? "" : "s", double(ms) / 1000.0,
             double(bytes) / double(ms) / 1000.0);
  }
  return text;
}

void LoggedFrontEnd::LogFailure() {
  if (failureLogged_) return;
  failureLogged_ = true;
  // The layout report needs a message, which is null after a successful load; later failures log
  // only the error records.
  if (!layoutLoaded_ && diagnostics_.message != nullptr) {
    log_.Write("layout rejected:\n" + RejectedLayoutText(diagnostics_));
  }
  // The worker has recorded every failure before it reports the first.
  log_.Write("installation failed:\n" + FailureRecordsText(errors_));
}

void LoggedFrontEnd::LayoutLoaded(bool success) {
  if (success) {
    // Once, also when the caller that loaded it reports it before the session.
    if (!layoutLoaded_) log_.Write("partition table:\n" + LayoutTableText(table_));
    layoutLoaded_ = true;
  } else {
    LogFailure();
  }
  inner_.LayoutLoaded(success);
}

void LoggedFrontEnd::Connected(bool success) {
  if (success) {
    log_.Write("connected: the boot loader answered");
  } else {
    LogFailure();
  }
  inner_.Connected(success);
}

void LoggedFrontEnd::Finished(bool success) {
  if (success) {
    log_.Write("installation finished");
  } else {
    LogFailure();
  }
  inner_.Finished(success);
}

void LoggedFrontEnd::TransportOpened(uint32_t tries, const std::string& device) {
  log_.Write("device: " + (device.empty() ? std::string("unnamed") : device) + ", opened at try " +
             std::to_string(tries));
  inner_.TransportOpened(tries, device);
}

void LoggedFrontEnd::BlockSent(const BlockProgress& progress) {
  partitionBytes_ += progress.blockBytes;
  ++partitionBlocks_;
  partitionMs_ += progress.elapsedMs;
  inner_.BlockSent(progress);
}

void LoggedFrontEnd::PartitionSent(uint32_t partition) {
  // An index outside the table gets no line, but the sums are still cleared and the call passed
  // on.
  if (partition < table_.count) {
    log_.Write(PartitionLogText(partition, table_.entries[partition], partitionBytes_,
                                partitionBlocks_, partitionMs_));
  }
  partitionBytes_ = 0;
  partitionBlocks_ = 0;
  partitionMs_ = 0;
  inner_.PartitionSent(partition);
}
