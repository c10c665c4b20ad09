#include "engine/device_link.h"

#include <new>
#include <string>

#include "engine/little_endian.h"

DeviceLink* CreateDeviceLink(ErrorLog& log, LinkThreads& threads, Clock& clock) {
  DeviceLink* link = new (std::nothrow) DeviceLink(log, threads, clock);
  if (link == nullptr) {
    LOG_FAILURE(log, "No memory for the device link");
    return nullptr;
  }
  if (!link->ring.Allocate()) {
    LOG_FAILURE(log, "No memory for the receive ring");
    delete link;
    return nullptr;
  }
  return link;
}

DeviceLink::~DeviceLink() { StopReader(*this); }

namespace {

// A link without a signal has no reader to wake it: that wait fails at once,
// as an expired one would.
bool WaitForData(DeviceLink& link, uint32_t limitMs) {
  return link.dataSignal != nullptr && link.dataSignal->Wait(limitMs) == WaitOutcome::SIGNALLED;
}

}  // namespace

void LinkReader::Run() {
  uint8_t* chunk = link.chunkBuffer;
  uint32_t received = 0;
  while (link.transport->Read(chunk, LINK_CHUNK_SIZE, received)) {
    // A transport that claims more than the chunk holds must not make the ring
    // copy from beyond it.
    if (received > LINK_CHUNK_SIZE) received = LINK_CHUNK_SIZE;
    link.ring.Put(chunk, received);
    // Also after an empty read: the waiter looks at the ring and its limit.
    link.dataSignal->Set();
  }
  // The flag first, then the wake-up, so a waiter that wakes sees the flag.
  link.readerEnded.store(true, std::memory_order_release);
  link.dataSignal->Set();
}

bool StartReader(DeviceLink& link) {
  // Allocated here, on the worker, so that the reader thread never records.
  link.chunkBuffer = new (std::nothrow) uint8_t[LINK_CHUNK_SIZE];
  if (link.chunkBuffer == nullptr) {
    LOG_FAILURE(link.log, "No memory for the read buffer");
    return false;
  }
  link.dataSignal = link.threads.CreateSignal();
  if (link.dataSignal == nullptr) {
    delete[] link.chunkBuffer;
    link.chunkBuffer = nullptr;
    LOG_FAILURE(link.log, "Create data event failed");
    return false;
  }
  link.readerEnded.store(false, std::memory_order_relaxed);
  link.readerThread = link.threads.StartThread(link.reader);
  if (link.readerThread == nullptr) {
    link.threads.CloseSignal(link.dataSignal);
    link.dataSignal = nullptr;
    delete[] link.chunkBuffer;
    link.chunkBuffer = nullptr;
    LOG_FAILURE(link.log, "Create reader thread failed");
    return false;
  }
  return true;
}

void StopReader(DeviceLink& link) {
  if (link.readerThread == nullptr) return;
  link.transport->Cancel();
  link.readerThread->Join();
  link.readerThread = nullptr;
  delete[] link.chunkBuffer;
  link.chunkBuffer = nullptr;
  link.threads.CloseSignal(link.dataSignal);
  link.dataSignal = nullptr;
}

namespace {

// The time limit of one bounded operation, counted from its first wait: bytes
// that arrive meanwhile (empty reads, line noise, filler) do not renew it.
class WaitDeadline {
 public:
  explicit WaitDeadline(Clock& clock) : clock_(clock) {}

  // The limit for the next wait for data, or false once it has run out.
  bool Next(uint32_t& limitMs) {
    if (!started_) {
      started_ = true;
      start_ = clock_.NowMs();
      limitMs = LINK_WAIT_LIMIT_MS;
      return true;
    }
    const uint32_t elapsed = clock_.NowMs() - start_;
    if (elapsed >= LINK_WAIT_LIMIT_MS) return false;
    limitMs = LINK_WAIT_LIMIT_MS - elapsed;
    return true;
  }

 private:
  Clock& clock_;
  bool started_ = false;
  uint32_t start_ = 0;
};

// True once the reader has ended and fewer than count bytes are left: nothing
// can complete the wait any more.
bool NothingMoreCanCome(const DeviceLink& link, uint32_t count) {
  if (!link.readerEnded.load(std::memory_order_acquire)) return false;
  // Whatever the reader stored before it ended is visible now.
  return link.ring.Buffered() < count;
}

// Waits for more data: bounded by deadline, or without a limit when it is null.
bool WaitForMoreData(DeviceLink& link, WaitDeadline* deadline) {
  uint32_t limitMs = WAIT_FOREVER;
  if (deadline != nullptr && !deadline->Next(limitMs)) return false;
  return WaitForData(link, limitMs);
}

}  // namespace

bool WaitForMarker(DeviceLink& link, const Marker& marker, MarkerWait wait) {
  WaitDeadline deadline(link.clock);
  WaitDeadline* const limit = wait == MarkerWait::BOUNDED ? &deadline : nullptr;
  uint32_t state = 0;
  for (;;) {
    if (link.ring.Buffered() == 0) {
      if (NothingMoreCanCome(link, 1)) {
        LOG_FAILURE_BECAUSE(
            link.log, "wait marker fails",
            "the link to the phone ended before " + marker.Name() + " came" + LinkProblem(link));
        return false;
      }
      if (!WaitForMoreData(link, limit)) {
        LOG_FAILURE_BECAUSE(link.log, "wait marker fails",
                            limit != nullptr ? marker.Name() + " did not come within " +
                                                   std::to_string(LINK_WAIT_LIMIT_MS / 1000) + " s"
                                             : "the wait for " + marker.Name() + " failed");
        return false;
      }
      continue;
    }
    uint8_t byte = 0;
    link.ring.Take(&byte, 1);
    // A byte that breaks a partial match is not taken as a new start.
    if (byte != static_cast<uint8_t>(marker[state])) {
      state = 0;
    } else if (++state == Marker::LENGTH) {
      return true;
    }
  }
}

bool ReadStatusWord(DeviceLink& link, uint32_t& value) {
  WaitDeadline deadline(link.clock);
  while (link.ring.Buffered() < STATUS_WORD_LENGTH) {
    if (NothingMoreCanCome(link, STATUS_WORD_LENGTH) || !WaitForMoreData(link, &deadline)) {
      return false;
    }
  }
  uint8_t bytes[STATUS_WORD_LENGTH];
  link.ring.Take(bytes, STATUS_WORD_LENGTH);
  value = LoadLittle32(bytes);
  return true;
}

bool SendBytes(DeviceLink& link, const void* bytes, uint32_t length) {
  return link.transport->Write(static_cast<const uint8_t*>(bytes), length);
}

std::string LinkProblem(const DeviceLink& link) {
  if (link.transport == nullptr) return std::string();
  const std::string words = link.transport->ProblemText();
  return words.empty() ? std::string() : ": " + words;
}

bool SendMarker(DeviceLink& link, const Marker& marker) {
  return SendBytes(link, marker.begin(), Marker::LENGTH);
}

bool SendTransferBuffer(DeviceLink& link, const uint8_t* buffer, uint32_t length) {
  const uint8_t* piece = buffer;
  uint32_t remaining = length;
  while (remaining >= LINK_CHUNK_SIZE) {
    if (!link.transport->Write(piece, LINK_CHUNK_SIZE)) return false;
    piece += LINK_CHUNK_SIZE;
    remaining -= LINK_CHUNK_SIZE;
  }
  if (remaining > 0) return link.transport->Write(piece, remaining);
  return true;
}
