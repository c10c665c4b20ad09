#include "engine/partition_transfer.h"

#include <string>

#include "engine/checksum.h"
#include "engine/layout_report.h"
#include "engine/little_endian.h"
#include "engine/protocol.h"

namespace {

constexpr uint32_t CHECKSUM_SLOT = 4;

// The descriptions of this file's records are the installer's own words,
// kept as they have always been shown.

// Closes the data file on every way out of SendPartition.
struct OpenDataFile {
  DataFile& file;
  ~OpenDataFile() { file.Close(); }
};

std::string WithWords(const std::string& step, const std::string& words) {
  return words.empty() ? step : step + ": " + words;
}

// One block's exchange: a stop is asked for first, then the block is read
// and checksummed before the boot loader asks for it with "NXT!", and goes
// out after "BLK!"; its verdict follows "EBK!". block counts from 1 within
// the partition, for the words of a failure.
bool SendBlock(InstallSession& session, uint32_t index, uint32_t block, uint32_t length,
               bool fullBlock) {
  ErrorLog& log = session.log;
  DeviceLink& link = *session.link;
  DataFile& file = session.system.dataFile;
  Clock& clock = session.system.clock;
  const PartitionEntry& entry = session.table.entries[index];
  uint8_t* const buffer = session.transferBuffer;
  uint8_t* const data = buffer + CHECKSUM_SLOT;
  const std::string which = "block " + std::to_string(block) + " of " + DisplayName(entry);

  // A stop ends the installation between two block exchanges, never inside one.
  if (session.frontEnd.Cancelled()) {
    session.cancelled = true;
    LOG_FAILURE_BECAUSE(log, "Installation cancelled", "stopped before " + which);
    return false;
  }
  const uint32_t started = clock.NowMs();
  FAIL_UNLESS_BECAUSE(
      log, file.Read(data, length), "read part file failed",
      WithWords("reading " + which + " from " + PrintablePath(entry.dataFile), file.ProblemText()));
  StoreLittle32(buffer, Checksum32(data, length));
  FAIL_UNLESS_BECAUSE(log, WaitForMarker(link, MARKER_NEXT, MarkerWait::BOUNDED), "",
                      "waiting for NXT! before " + which);
  FAIL_UNLESS_BECAUSE(log, SendBytes(link, MARKER_BLOCK, 4), "", "writing BLK! before " + which);
  FAIL_UNLESS_BECAUSE(log, SendTransferBuffer(link, buffer, length + CHECKSUM_SLOT), "",
                      "writing " + which);
  FAIL_UNLESS_BECAUSE(log, WaitForMarker(link, MARKER_BLOCK_DONE, MarkerWait::BOUNDED), "",
                      "waiting for EBK! after " + which);
  uint32_t status = 0;
  FAIL_UNLESS_BECAUSE(log, ReadStatusWord(link, status), "",
                      "reading the status word after " + which);
  const char* refusal = fullBlock ? FullBlockStatusText(status) : PartialBlockStatusText(status);
  FAIL_UNLESS_BECAUSE(
      log, status == STATUS_SUCCESS, refusal,
      "the phone refused " + which + ": status " + std::to_string(status) + ", " + refusal);
  session.bytesDone += length;
  session.frontEnd.BlockSent(BlockProgress{index, length, fullBlock, clock.NowMs() - started,
                                           session.bytesDone, session.bytesTotal});
  return true;
}

}  // namespace

bool SendPartition(InstallSession& session, uint32_t index) {
  if (index >= session.table.count) return false;
  const PartitionEntry& entry = session.table.entries[index];
  if (entry.dataLength == 0) return true;
  ErrorLog& log = session.log;
  DataFile& file = session.system.dataFile;
  const std::string name = DisplayName(entry);
  const std::string path = PrintablePath(entry.dataFile);

  FAIL_UNLESS_BECAUSE(log, file.Open(entry.dataFile), "open partition file failed",
                      WithWords("opening " + path + " for " + name, file.ProblemText()));
  OpenDataFile opened{file};
  // The whole 64-bit size: a file of 4 GiB or more cut down by the layout is
  // long enough however its low 32 bits look.
  uint64_t fileSize = 0;
  FAIL_UNLESS_BECAUSE(log, file.Size(fileSize) && fileSize >= entry.dataLength,
                      "size mismatch. file modified while program is running",
                      path + " holds " + std::to_string(fileSize) + " bytes, " + name + " needs " +
                          std::to_string(entry.dataLength));
  FAIL_UNLESS_BECAUSE(log, SendBytes(*session.link, MARKER_PARTITION, 4), "",
                      "writing PRT! for " + name);

  const uint32_t blockSize = BlockSizeOf(entry);
  const uint32_t blocks = BlockCountOf(entry);
  for (uint32_t block = 1; block <= blocks; ++block) {
    const uint32_t done = (block - 1) * blockSize;
    const uint32_t left = entry.dataLength - done;
    const bool full = left >= blockSize;
    if (!SendBlock(session, index, block, full ? blockSize : left, full)) return false;
  }

  FAIL_UNLESS_BECAUSE(log, WaitForMarker(*session.link, MARKER_PARTITION_DONE, MarkerWait::BOUNDED),
                      "", "waiting for PFM! after the last block of " + name);
  return true;
}
