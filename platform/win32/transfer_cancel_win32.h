#pragma once
// What a Win32 transport shares between its reader, its writer and a thread
// that cancels them: a manual-reset event that their waits watch beside the
// transfer's own, and the words of the last transfer that failed.
#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>

// "the phone's serial device went away: ..." for the codes of a device that
// has left, "reading failed: ..." (what) otherwise, in the system's words.
std::string TransferWords(const char* device, const char* what, DWORD error);

class TransferCancel {
 public:
  // The event is made at once, so that a Fire from another thread never
  // meets it half made.
  TransferCancel() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~TransferCancel();
  TransferCancel(const TransferCancel&) = delete;
  TransferCancel& operator=(const TransferCancel&) = delete;

  // Before an Open: not cancelled, no words. False when the event could not
  // be made.
  bool Reset();
  // From any thread.
  void Fire();
  bool Fired() const { return fired_.load(std::memory_order_acquire); }
  // Waits up to limitMs for the transfer's event; WAIT_OBJECT_0 for the
  // transfer, WAIT_OBJECT_0 + 1 for a cancel, WAIT_TIMEOUT.
  DWORD Wait(HANDLE transferEvent, DWORD limitMs) const;

  // The words of a failure; a failure during a cancel keeps none.
  void Failed(const std::string& words);
  std::string Words();

 private:
  std::atomic<bool> fired_{false};
  const HANDLE event_;
  std::mutex wordsLock_;
  std::string words_;
};
