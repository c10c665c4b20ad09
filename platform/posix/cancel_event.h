#pragma once
// A cancel that another thread fires at a transport: a flag for the loops
// that wake by themselves, and an eventfd that a wait without a limit polls
// beside its descriptor.
#include <atomic>
#include <string>

class CancelEvent {
 public:
  CancelEvent();
  ~CancelEvent();
  CancelEvent(const CancelEvent&) = delete;
  CancelEvent& operator=(const CancelEvent&) = delete;

  // From any thread; stays fired until Clear.
  void Fire();
  // Before the next Open.
  void Clear();
  bool Fired() const { return fired_.load(std::memory_order_acquire); }
  // Readable once fired; -1 when none could be made, and a wait then wakes
  // by itself often enough to see the flag (CANCEL_POLL_MS).
  int descriptor() const { return descriptor_; }

 private:
  std::atomic<bool> fired_{false};
  int descriptor_ = -1;
};

// The longest a wait goes without looking at the flag when there is no
// descriptor to poll.
constexpr int CANCEL_POLL_MS = 100;

// errno's words and name, "Input/output error (EIO)".
std::string ErrnoWords(int error);
