#include "engine/partition_transfer.h"

#include <string>
#include <utility>

#include "engine/block_reader.h"
#include "engine/layout_report.h"
#include "engine/protocol.h"

namespace {

// The descriptions of this file's records are the installer's own words,
// kept as they have always been shown.

// The partition's blocks in turn: the one whose turn it is, and the next,
// read meanwhile into the other buffer. On every way out of SendPartition the
// read in flight is taken before the file is closed and the buffers go.
struct PartitionReads {
  DataFile& file;
  BlockReader& reader;
  uint8_t* current;
  uint8_t* next;
  ~PartitionReads() {
    reader.Finish();
    file.Close();
  }
};

std::string WithWords(const std::string& step, const std::string& words) {
  return words.empty() ? step : step + ": " + words;
}

// One block's exchange: a stop is asked for first, then the block's read is
// taken (the first of a partition is read here) and the next block's read
// handed over before the boot loader asks for this one with "NXT!"; it goes
// out after "BLK!", and its verdict follows "EBK!". block counts from 1 within
// the partition, for the words of a failure; nextLength is 0 for the last.
bool SendBlock(InstallSession& session, PartitionReads& reads, uint32_t index, uint32_t block,
               uint32_t length, bool fullBlock, uint32_t nextLength) {
  ErrorLog& log = session.log;
  DeviceLink& link = *session.link;
  Clock& clock = *session.system.clock;
  const PartitionEntry& entry = session.table.entries[index];
  // Words only for a failure: a block that goes well allocates nothing.
  const auto which = [&] { return "block " + std::to_string(block) + " of " + DisplayName(entry); };

  // A stop ends the installation between two block exchanges, never inside
  // one; a block read ahead is dropped.
  if (session.frontEnd.Cancelled()) {
    session.cancelled = true;
    LOG_FAILURE_BECAUSE(log, "Installation cancelled", "stopped before " + which());
    return false;
  }
  const uint32_t started = clock.NowMs();
  bool read = false;
  if (block == 1) {
    read = ReadBlockInto(reads.file, reads.current, length);
  } else {
    read = reads.reader.Finish();
    std::swap(reads.current, reads.next);
  }
  FAIL_UNLESS_BECAUSE(log, read, "read part file failed",
                      WithWords("reading " + which() + " from " + PrintablePath(entry.dataFile),
                                reads.file.ProblemText()));
  FAIL_UNLESS_BECAUSE(log, WaitForMarker(link, MARKER_NEXT, MarkerWait::BOUNDED), "",
                      "waiting for NXT! before " + which());
  FAIL_UNLESS_BECAUSE(log, SendMarker(link, MARKER_BLOCK), "",
                      "writing BLK! before " + which() + LinkProblem(link));
  // The next block is read while this one streams; waking its thread waits
  // until the phone, idle since its answer, has been sent BLK!.
  if (nextLength != 0) reads.reader.StartRead(reads.file, reads.next, nextLength);
  FAIL_UNLESS_BECAUSE(log, SendTransferBuffer(link, reads.current, length + BLOCK_CHECKSUM_SLOT),
                      "", "writing " + which() + LinkProblem(link));
  FAIL_UNLESS_BECAUSE(log, WaitForMarker(link, MARKER_BLOCK_DONE, MarkerWait::BOUNDED), "",
                      "waiting for EBK! after " + which());
  uint32_t status = 0;
  FAIL_UNLESS_BECAUSE(log, ReadStatusWord(link, status), "",
                      "reading the status word after " + which() + LinkProblem(link));
  const char* refusal = fullBlock ? FullBlockStatusText(status) : PartialBlockStatusText(status);
  FAIL_UNLESS_BECAUSE(
      log, status == BLOCK_ACCEPTED, refusal,
      "the phone refused " + which() + ": status " + std::to_string(status) + ", " + refusal);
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
  DataFile& file = session.image;
  const std::string name = DisplayName(entry);
  const std::string path = PrintablePath(entry.dataFile);

  FAIL_UNLESS_BECAUSE(log, file.Open(entry.dataFile), "open partition file failed",
                      WithWords("opening " + path + " for " + name, file.ProblemText()));
  PartitionReads reads{file, session.blockReader, session.transferBuffer, session.readAheadBuffer};
  // The whole 64-bit size: a file of 4 GiB or more cut down by the layout is
  // long enough however its low 32 bits look.
  uint64_t fileSize = 0;
  FAIL_UNLESS_BECAUSE(log, file.Size(fileSize) && fileSize >= entry.dataLength,
                      "size mismatch. file modified while program is running",
                      path + " holds " + std::to_string(fileSize) + " bytes, " + name + " needs " +
                          std::to_string(entry.dataLength));
  FAIL_UNLESS_BECAUSE(log, SendMarker(*session.link, MARKER_PARTITION), "",
                      "writing PRT! for " + name + LinkProblem(*session.link));

  const uint32_t blockSize = BlockSizeOf(entry);
  const uint32_t blocks = BlockCountOf(entry);
  for (uint32_t block = 1; block <= blocks; ++block) {
    const uint32_t left = entry.dataLength - (block - 1) * blockSize;
    const bool full = left >= blockSize;
    const uint32_t length = full ? blockSize : left;
    const uint32_t nextLength =
        block < blocks ? (left - length < blockSize ? left - length : blockSize) : 0;
    if (!SendBlock(session, reads, index, block, length, full, nextLength)) return false;
  }

  FAIL_UNLESS_BECAUSE(log, WaitForMarker(*session.link, MARKER_PARTITION_DONE, MarkerWait::BOUNDED),
                      "", "waiting for PFM! after the last block of " + name);
  return true;
}
