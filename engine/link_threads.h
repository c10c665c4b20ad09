#pragma once
// What the device link needs to run its reader: a thread its starter joins,
// and the auto-reset signal by which the reader wakes the worker.
#include <cstdint>

constexpr uint32_t WAIT_FOREVER = 0xFFFFFFFF;

enum class WaitOutcome { SIGNALLED, TIMED_OUT, FAILED };

// Auto-reset: a wait that returns SIGNALLED consumes the signal, and several
// sets before one wait wake it once.
class WakeSignal {
 public:
  virtual void Set() = 0;
  // At most limitMs milliseconds, or without limit for WAIT_FOREVER.
  virtual WaitOutcome Wait(uint32_t limitMs) = 0;

 protected:
  ~WakeSignal() = default;
};

class ThreadBody {
 public:
  virtual void Run() = 0;

 protected:
  ~ThreadBody() = default;
};

// A started thread, joined exactly once by whoever started it.
class JoinableThread {
 public:
  // Waits until the body's Run has returned, then frees the thread.
  virtual void Join() = 0;

 protected:
  ~JoinableThread() = default;
};

class LinkThreads {
 public:
  // Unsignalled; null when none can be made.
  virtual WakeSignal* CreateSignal() = 0;
  // Nobody may use the signal afterwards.
  virtual void CloseSignal(WakeSignal* signal) = 0;
  // Runs body.Run() on a new thread; null when no thread can be started.
  virtual JoinableThread* StartThread(ThreadBody& body) = 0;

 protected:
  ~LinkThreads() = default;
};
