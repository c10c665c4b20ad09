#include "engine/partition_transfer.h"

#include <windows.h>

#include "engine/checksum.h"
#include "engine/error_log.h"
#include "engine/partition_table.h"
#include "engine/protocol.h"
#include "engine/shared_state.h"

namespace {

constexpr uint32_t CHECKSUM_SLOT = 4;

// Closes the data file on every way out of SendPartition.
struct DataFile {
  HANDLE handle;
  ~DataFile() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

// The next length bytes of the file, straight behind the checksum slot.
bool ReadBlock(HANDLE file, uint32_t length) {
  DWORD delivered = 0;
  return ReadFile(file, TransferBuffer + CHECKSUM_SLOT, length, &delivered, nullptr) &&
         delivered == length;
}

void StoreChecksum(uint32_t checksum) {
  TransferBuffer[0] = static_cast<uint8_t>(checksum);
  TransferBuffer[1] = static_cast<uint8_t>(checksum >> 8);
  TransferBuffer[2] = static_cast<uint8_t>(checksum >> 16);
  TransferBuffer[3] = static_cast<uint8_t>(checksum >> 24);
}

void ShowSpeed(uint32_t blockSize, DWORD elapsed) {
  // A block exchanged within one tick of the clock is shown as taking 1 ms.
  if (elapsed == 0) elapsed = 1;
  const uint32_t rate = blockSize * 1000 / elapsed;
  wchar_t caption[64];
  wsprintfW(caption, L"Speed %d [%d kbytes/sec] %d", rate, rate >> 10, elapsed);
  SetWindowTextW(CurrentPageWindow.load(), caption);
}

}  // namespace

bool SendPartition(uint32_t index, DeviceLink& link) {
  if (index >= LoadedPartitionTable.count) return false;
  const PartitionEntry& entry = LoadedPartitionTable.entries[index];
  if (entry.dataLength == 0) return true;

  DataFile file{CreateFileW(reinterpret_cast<const wchar_t*>(entry.dataFile), GENERIC_READ,
                            FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)};
  if (file.handle == INVALID_HANDLE_VALUE) {
    LOG_FAILURE("open partition file failed");
    return false;
  }
  // The whole 64-bit size: a file of 4 GiB or more cut down by the layout is
  // long enough however its low 32 bits look.
  LARGE_INTEGER fileSize;
  if (!GetFileSizeEx(file.handle, &fileSize) || fileSize.QuadPart < entry.dataLength) {
    LOG_FAILURE("size mismatch. file modified while program is running");
    return false;
  }

  const uint32_t blockSize =
      (entry.flags & PARTITION_FLAG_NOSPR) != 0 ? BLOCK_SIZE_NOSPR : BLOCK_SIZE;
  const uint32_t fullBlocks = entry.dataLength / blockSize;
  const uint32_t rest = entry.dataLength % blockSize;
  uint32_t status = 0;

  if (!SendBytes(link, MARKER_PARTITION, 4)) {
    LOG_FAILURE("");
    return false;
  }

  for (uint32_t block = 0; block < fullBlocks; ++block) {
    const DWORD started = TickSource();
    // Read and checksummed before the boot loader asks for the block.
    if (!ReadBlock(file.handle, blockSize)) {
      LOG_FAILURE("read part file failed");
      return false;
    }
    const uint32_t checksum = Checksum32(TransferBuffer + CHECKSUM_SLOT, blockSize);
    if (!WaitForMarker(link, MARKER_NEXT, true)) {
      LOG_FAILURE("");
      return false;
    }
    if (!SendBytes(link, MARKER_BLOCK, 4)) {
      LOG_FAILURE("");
      return false;
    }
    StoreChecksum(checksum);
    if (!SendTransferBuffer(link, blockSize + CHECKSUM_SLOT)) {
      LOG_FAILURE("");
      return false;
    }
    if (!WaitForMarker(link, MARKER_BLOCK_DONE, true)) {
      LOG_FAILURE("");
      return false;
    }
    if (!ReadStatusWord(link, status)) {
      LOG_FAILURE("");
      return false;
    }
    if (status != STATUS_SUCCESS) {
      LOG_FAILURE(FullBlockStatusText(status));
      return false;
    }
    ShowSpeed(blockSize, TickSource() - started);
  }

  // The tail block repeats the exchange so that each of its failure sites
  // records a line of its own.
  if (rest > 0) {
    if (!ReadBlock(file.handle, rest)) {
      LOG_FAILURE("read part file failed");
      return false;
    }
    const uint32_t checksum = Checksum32(TransferBuffer + CHECKSUM_SLOT, rest);
    if (!WaitForMarker(link, MARKER_NEXT, true)) {
      LOG_FAILURE("");
      return false;
    }
    if (!SendBytes(link, MARKER_BLOCK, 4)) {
      LOG_FAILURE("");
      return false;
    }
    StoreChecksum(checksum);
    if (!SendTransferBuffer(link, rest + CHECKSUM_SLOT)) {
      LOG_FAILURE("");
      return false;
    }
    if (!WaitForMarker(link, MARKER_BLOCK_DONE, true)) {
      LOG_FAILURE("");
      return false;
    }
    if (!ReadStatusWord(link, status)) {
      LOG_FAILURE("");
      return false;
    }
    if (status != STATUS_SUCCESS) {
      LOG_FAILURE(PartialBlockStatusText(status));
      return false;
    }
  }

  if (!WaitForMarker(link, MARKER_PARTITION_DONE, true)) {
    LOG_FAILURE("");
    return false;
  }
  return true;
}
