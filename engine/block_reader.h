#pragma once
// The next block of a partition read and checksummed on a thread of its own
// while the block before it goes out, so that the link never waits for the
// file. The worker hands one read at a time to the thread and takes its result
// before it hands over the next or touches the file or the buffer again.
#include <atomic>
#include <cstdint>

#include "engine/data_file.h"
#include "engine/error_log.h"
#include "engine/link_threads.h"

// A block in its buffer: the little-endian checksum, then the data.
constexpr uint32_t BLOCK_CHECKSUM_SLOT = 4;

// The next length bytes of the open file after the buffer's checksum slot, and
// their checksum into the slot; false unless every byte was read.
bool ReadBlockInto(DataFile& file, uint8_t* buffer, uint32_t length);

class BlockReader final : public ThreadBody {
 public:
  // Its signals and its thread, on threads; false when one of them cannot be
  // had, with nothing left behind. Failures of the reads it is handed are
  // recorded in log.
  bool Start(LinkThreads& threads, ErrorLog& log);
  // Hands the next read of file to the thread; nothing may be in flight.
  void StartRead(DataFile& file, uint8_t* buffer, uint32_t length);
  // Waits for the read in flight and says whether it read every byte; true at
  // once when none is in flight. After it, the file and the buffer are the
  // worker's again. A wait for the thread that fails, or a thread that has
  // ended, ends the read as failed, recorded, and the reader as by Stop.
  bool Finish();
  // Takes whatever read is in flight, ends and joins the thread and closes its
  // signals. Nothing at all when it was not started.
  void Stop();

 private:
  void Run() override;

  LinkThreads* threads_ = nullptr;
  ErrorLog* log_ = nullptr;
  // Made by Start, closed by Stop; null while no thread runs.
  WakeSignal* request_ = nullptr;  // the worker has handed over a read, or the end
  WakeSignal* done_ = nullptr;     // the thread has finished that read, or ended
  JoinableThread* thread_ = nullptr;
  // The worker's only: a read has been handed over and not yet taken.
  bool inFlight_ = false;
  // Written by the worker before it sets request; read by the thread after.
  DataFile* file_ = nullptr;
  uint8_t* buffer_ = nullptr;
  uint32_t length_ = 0;
  // Also written after a failed wait, while the thread may still be reading.
  std::atomic<bool> end_{false};
  // Written by the thread before it marks the read done; read by the worker
  // after it has seen the mark.
  bool readOk_ = false;
  // Where the read in flight is. A worker that finds it done takes it without
  // a wait, and the thread sets done only for a worker that waits, so that the
  // signal is never left set for a later read. ENDED stays: the thread's own
  // wait failed, and it returned.
  enum class Handover : uint8_t { IDLE, READING, WAITING, DONE, ENDED };
  std::atomic<Handover> handover_{Handover::IDLE};
  // The thread's side: the read done, or the thread ended; wakes a worker
  // that waits.
  void Mark(Handover state);
};
