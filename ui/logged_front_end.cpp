/*
 * Stands between the install sequence and the pages, logging what is reported and then passing it
 * on to pages_. Single blocks are not logged: BlockSent adds them up, and PartitionSent turns the
 * sums into one line and clears them. The three success-or-failure reports share LogFailure, so a
 * failure that passes through several of them is logged once.
 */
#include "ui/logged_front_end.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "engine/layout_report.h"

std::string PartitionLogText(uint32_t index, const PartitionEntry& entry, uint64_t bytes,
                             uint32_t blocks, uint64_t ms) {
  char text[160];
  // The length is bounded by the field size, because a name that fills the field has no
  // terminator.
  const std::string name = PrintableText(entry.name, strnlen(entry.name, PARTITION_NAME_SIZE));
  if (blocks == 0) {
    snprintf(text, sizeof text, "partition %" PRIu32 " %s: no data", index, name.c_str());
  } else if (ms == 0) {
    // A time of 0 ms is kept apart because the rate below divides by ms.
    snprintf(text, sizeof text,
             "partition %" PRIu32 " %s: %" PRIu64 " bytes in %" PRIu32 " block%s, under 1 ms",
             index, name.c_str(), bytes, blocks, blocks == 1 ? "" : "s");
  } else {
    // Bytes per millisecond divided by 1000 gives decimal megabytes per second: 5,000,000 bytes in
    // 2000 ms show as 2.000 s and 2.5 MB/s.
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
  // The parser's diagnostics matter only while no layout has been accepted; a later failure gets
  // just the general line.
  if (!layoutLoaded_ && diagnostics_.message != nullptr) {
    log_.Write("layout rejected:\n" + RejectedLayoutText(diagnostics_));
  }
  log_.Write("installation failed");
}

void LoggedFrontEnd::LayoutLoaded(bool success) {
  if (success) {
    layoutLoaded_ = true;
    log_.Write("partition table:\n" + LayoutTableText(table_));
  } else {
    LogFailure();
  }
  pages_.LayoutLoaded(success);
}

void LoggedFrontEnd::Connected(bool success) {
  if (success) {
    log_.Write("connected: the boot loader answered");
  } else {
    LogFailure();
  }
  pages_.Connected(success);
}

void LoggedFrontEnd::Finished(bool success) {
  if (success) {
    log_.Write("installation finished");
  } else {
    LogFailure();
  }
  pages_.Finished(success);
}

void LoggedFrontEnd::TransportOpened(uint32_t tries) {
  char text[64];
  snprintf(text, sizeof text, " (%s), opened at try %" PRIu32,
           transports_.MadeSerial() ? "serial" : "WinUSB", tries);
  const std::wstring name = transports_.OpenedDeviceName();
  log_.Write("device: " + (name.empty() ? std::string("unnamed") : Utf8(name.c_str())) + text);
  pages_.TransportOpened(tries);
}

void LoggedFrontEnd::BlockSent(const BlockProgress& progress) {
  partitionBytes_ += progress.blockBytes;
  ++partitionBlocks_;
  partitionMs_ += progress.elapsedMs;
  pages_.BlockSent(progress);
}

void LoggedFrontEnd::PartitionSent(uint32_t partition) {
  // An index outside the table gets no log line, but is still passed on to the pages.
  if (partition < table_.count) {
    log_.Write(PartitionLogText(partition, table_.entries[partition], partitionBytes_,
                                partitionBlocks_, partitionMs_));
  }
  // Cleared even when nothing was logged, so that the next partition's sums start from zero.
  partitionBytes_ = 0;
  partitionBlocks_ = 0;
  partitionMs_ = 0;
  pages_.PartitionSent(partition);
}
