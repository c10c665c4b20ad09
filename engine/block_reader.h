#pragma once
// The next block of a partition read and checksummed on a thread of its own
// while the block before it goes out, so that the link never waits for the
// file. The worker hands one read at a time to the thread and takes its result
// before it hands over the next or touches the file or the buffer again.
#include <cstdint>

#include "engine/data_file.h"
#include "engine/link_threads.h"

// A block in its buffer: the little-endian checksum, then the data.
constexpr uint32_t BLOCK_CHECKSUM_SLOT = 4;

// The next length bytes of the open file after the buffer's checksum slot, and
// their checksum into the slot; false unless every byte was read.
bool ReadBlockInto(DataFile& file, uint8_t* buffer, uint32_t length);

struct BlockReader final : ThreadBody {
  void Run() override;

  // Made by StartBlockReader, closed by StopBlockReader; null while no
  // thread runs.
  WakeSignal* request = nullptr;  // the worker has handed over a read, or the end
  WakeSignal* done = nullptr;     // the thread has finished that read, or ended
  JoinableThread* thread = nullptr;
  // The worker's only: a read has been handed over and not yet taken.
  bool inFlight = false;
  // Written by the worker before it sets request; read by the thread after.
  DataFile* file = nullptr;
  uint8_t* buffer = nullptr;
  uint32_t length = 0;
  bool end = false;
  // Written by the thread before it sets done; read by the worker after.
  bool readOk = false;
};

// Its signals and its thread; false when one of them cannot be had, with
// nothing left behind.
bool StartBlockReader(BlockReader& reader, LinkThreads& threads);
// Hands the next read of file to the thread; nothing may be in flight.
void StartBlockRead(BlockReader& reader, DataFile& file, uint8_t* buffer, uint32_t length);
// Waits for the read in flight and says whether it read every byte; true at
// once when none is in flight. After it, the file and the buffer are the
// worker's again.
bool FinishBlockRead(BlockReader& reader);
// Takes whatever read is in flight, ends and joins the thread and closes its
// signals.
// Nothing at all when it was not started.
void StopBlockReader(BlockReader& reader, LinkThreads& threads);
