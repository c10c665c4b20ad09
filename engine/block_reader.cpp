#include "engine/block_reader.h"

#include "engine/checksum.h"
#include "engine/little_endian.h"

bool ReadBlockInto(DataFile& file, uint8_t* buffer, uint32_t length) {
  uint8_t* const data = buffer + BLOCK_CHECKSUM_SLOT;
  if (!file.Read(data, length)) return false;
  StoreLittle32(buffer, Checksum32(data, length));
  return true;
}

void BlockReader::Run() {
  for (;;) {
    // A failed wait cannot tell whether a read was handed over: the thread
    // ends, and the worker hears of it at its next answer.
    if (request_->Wait(WAIT_FOREVER) != WaitOutcome::SIGNALLED) {
      Mark(Handover::ENDED);
      return;
    }
    if (end_.load(std::memory_order_relaxed)) return;
    readOk_ = ReadBlockInto(*file_, buffer_, length_);
    Mark(Handover::DONE);
  }
}

void BlockReader::Mark(Handover state) {
  if (handover_.exchange(state, std::memory_order_acq_rel) == Handover::WAITING) done_->Set();
}

bool BlockReader::Start(LinkThreads& threads, ErrorLog& log) {
  threads_ = &threads;
  log_ = &log;
  inFlight_ = false;
  end_.store(false, std::memory_order_relaxed);
  handover_.store(Handover::IDLE, std::memory_order_relaxed);
  request_ = threads.CreateSignal();
  done_ = threads.CreateSignal();
  if (request_ != nullptr && done_ != nullptr) thread_ = threads.StartThread(*this);
  if (thread_ != nullptr) return true;
  if (request_ != nullptr) threads.CloseSignal(request_);
  if (done_ != nullptr) threads.CloseSignal(done_);
  request_ = nullptr;
  done_ = nullptr;
  return false;
}

void BlockReader::StartRead(DataFile& file, uint8_t* buffer, uint32_t length) {
  file_ = &file;
  buffer_ = buffer;
  length_ = length;
  inFlight_ = true;
  // A thread that has ended stays ENDED, for Finish to tell.
  Handover idle = Handover::IDLE;
  handover_.compare_exchange_strong(idle, Handover::READING, std::memory_order_relaxed);
  request_->Set();
}

bool BlockReader::Finish() {
  if (!inFlight_) return true;
  inFlight_ = false;
  // Most reads are done before their block's turn: then nothing is waited for.
  Handover state = Handover::READING;
  const bool answered =
      !handover_.compare_exchange_strong(state, Handover::WAITING, std::memory_order_acquire) ||
      done_->Wait(WAIT_FOREVER) == WaitOutcome::SIGNALLED;
  // From DONE back to IDLE; anything else is an ENDED, which stays.
  state = Handover::DONE;
  if (answered &&
      handover_.compare_exchange_strong(state, Handover::IDLE, std::memory_order_acquire)) {
    return readOk_;
  }
  // Waiting again could last for good. The join waits only for the read the
  // thread may still be doing; after it the file and the buffer are free.
  LOG_FAILURE_BECAUSE(*log_, "",
                      answered ? "the thread that reads the next block has ended: its own "
                                 "wait failed"
                               : "the wait for the thread that reads the next block failed");
  Stop();
  return false;
}

void BlockReader::Stop() {
  if (request_ == nullptr) return;
  // A Finish that fails has stopped the reader itself.
  if (!Finish() && request_ == nullptr) return;
  // The thread ends at the next request it takes, or has ended already; the
  // join, not a signal, says when it touches nothing of the reader any more.
  end_.store(true, std::memory_order_relaxed);
  request_->Set();
  thread_->Join();
  thread_ = nullptr;
  threads_->CloseSignal(request_);
  threads_->CloseSignal(done_);
  request_ = nullptr;
  done_ = nullptr;
}
