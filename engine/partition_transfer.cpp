#include "engine/partition_transfer.h"

#include "engine/checksum.h"
#include "engine/protocol.h"

namespace {

constexpr uint32_t CHECKSUM_SLOT = 4;

// Closes the data file on every way out of SendPartition.
struct OpenDataFile {
  DataFile& file;
  ~OpenDataFile() { file.Close(); }
};

void StoreChecksum(uint8_t* buffer, uint32_t checksum) {
  buffer[0] = static_cast<uint8_t>(checksum);
  buffer[1] = static_cast<uint8_t>(checksum >> 8);
  buffer[2] = static_cast<uint8_t>(checksum >> 16);
  buffer[3] = static_cast<uint8_t>(checksum >> 24);
}

void ReportBlock(InstallSession& session, uint32_t index, uint32_t length, bool fullBlock,
                 uint32_t elapsedMs) {
  session.bytesDone += length;
  session.frontEnd.BlockSent(
      BlockProgress{index, length, fullBlock, elapsedMs, session.bytesDone, session.bytesTotal});
}

}  // namespace

bool SendPartition(InstallSession& session, uint32_t index) {
  if (index >= session.table.count) return false;
  const PartitionEntry& entry = session.table.entries[index];
  if (entry.dataLength == 0) return true;
  ErrorLog& log = session.log;
  DeviceLink& link = *session.link;
  DataFile& file = session.system.dataFile;
  Clock& clock = session.system.clock;
  FrontEnd& frontEnd = session.frontEnd;
  uint8_t* const buffer = session.transferBuffer;
  uint8_t* const data = buffer + CHECKSUM_SLOT;

  FAIL_UNLESS(log, file.Open(entry.dataFile), "open partition file failed");
  OpenDataFile opened{file};
  // The whole 64-bit size: a file of 4 GiB or more cut down by the layout is
  // long enough however its low 32 bits look.
  uint64_t fileSize = 0;
  FAIL_UNLESS(log, file.Size(fileSize) && fileSize >= entry.dataLength,
              "size mismatch. file modified while program is running");

  const uint32_t blockSize = BlockSizeOf(entry);
  const uint32_t fullBlocks = entry.dataLength / blockSize;
  const uint32_t rest = entry.dataLength % blockSize;
  uint32_t status = 0;

  FAIL_UNLESS(log, SendBytes(link, MARKER_PARTITION, 4), "");

  for (uint32_t block = 0; block < fullBlocks; ++block) {
    // A cancelled installation stops between two block exchanges, never inside one.
    FAIL_UNLESS(log, !frontEnd.Cancelled(), "Installation cancelled");
    const uint32_t started = clock.NowMs();
    // Read and checksummed before the boot loader asks for the block.
    FAIL_UNLESS(log, file.Read(data, blockSize), "read part file failed");
    const uint32_t checksum = Checksum32(data, blockSize);
    FAIL_UNLESS(log, WaitForMarker(link, MARKER_NEXT, MarkerWait::BOUNDED), "");
    FAIL_UNLESS(log, SendBytes(link, MARKER_BLOCK, 4), "");
    StoreChecksum(buffer, checksum);
    FAIL_UNLESS(log, SendTransferBuffer(link, buffer, blockSize + CHECKSUM_SLOT), "");
    FAIL_UNLESS(log, WaitForMarker(link, MARKER_BLOCK_DONE, MarkerWait::BOUNDED), "");
    FAIL_UNLESS(log, ReadStatusWord(link, status), "");
    FAIL_UNLESS(log, status == STATUS_SUCCESS, FullBlockStatusText(status));
    ReportBlock(session, index, blockSize, true, clock.NowMs() - started);
  }

  // The tail block repeats the exchange so that each of its failure sites
  // records a line of its own.
  if (rest > 0) {
    FAIL_UNLESS(log, !frontEnd.Cancelled(), "Installation cancelled");
    const uint32_t started = clock.NowMs();
    FAIL_UNLESS(log, file.Read(data, rest), "read part file failed");
    const uint32_t checksum = Checksum32(data, rest);
    FAIL_UNLESS(log, WaitForMarker(link, MARKER_NEXT, MarkerWait::BOUNDED), "");
    FAIL_UNLESS(log, SendBytes(link, MARKER_BLOCK, 4), "");
    StoreChecksum(buffer, checksum);
    FAIL_UNLESS(log, SendTransferBuffer(link, buffer, rest + CHECKSUM_SLOT), "");
    FAIL_UNLESS(log, WaitForMarker(link, MARKER_BLOCK_DONE, MarkerWait::BOUNDED), "");
    FAIL_UNLESS(log, ReadStatusWord(link, status), "");
    FAIL_UNLESS(log, status == STATUS_SUCCESS, PartialBlockStatusText(status));
    ReportBlock(session, index, rest, false, clock.NowMs() - started);
  }

  FAIL_UNLESS(log, WaitForMarker(link, MARKER_PARTITION_DONE, MarkerWait::BOUNDED), "");
  return true;
}
