/*
 * Supplies the link's wake signals as Win32 events and starts its threads. A signal from
 * CreateSignal owns its event until CloseSignal frees both.
 */
#include "platform/win32/link_threads_win32.h"

#include <windows.h>

#include <new>

namespace {

class EventSignal final : public WakeSignal {
 public:
  explicit EventSignal(HANDLE handle) : event(handle) {}
  void Set() override { SetEvent(event); }
  WaitOutcome Wait(uint32_t limitMs) override {
    switch (WaitForSingleObject(event, limitMs == WAIT_FOREVER ? INFINITE : limitMs)) {
      case WAIT_OBJECT_0:
        return WaitOutcome::SIGNALLED;
      case WAIT_TIMEOUT:
        return WaitOutcome::TIMED_OUT;
    }
    // WAIT_FAILED ends here, so a broken wait is not taken for a timeout.
    return WaitOutcome::FAILED;
  }

  HANDLE event;
};

DWORD WINAPI RunBody(LPVOID body) {
  static_cast<ThreadBody*>(body)->Run();
  return 0;
}

}  // namespace

WakeSignal* Win32LinkThreads::CreateSignal() {
  // Auto-reset and initially unset: one Set releases one Wait, and is remembered if nobody waits
  // yet; two Sets before a Wait count as one.
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (event == nullptr) return nullptr;
  EventSignal* signal = new (std::nothrow) EventSignal(event);
  if (signal == nullptr) CloseHandle(event);
  return signal;
}

void Win32LinkThreads::CloseSignal(WakeSignal* signal) {
  auto* eventSignal = static_cast<EventSignal*>(signal);
  if (eventSignal == nullptr) return;
  CloseHandle(eventSignal->event);
  delete eventSignal;
}

// The thread uses body by address, so body must outlive Run. Closing the handle leaves the thread
// running, but nothing here can join it.
bool Win32LinkThreads::StartThread(ThreadBody& body) {
  HANDLE thread = CreateThread(nullptr, 0, RunBody, &body, 0, nullptr);
  if (thread == nullptr) return false;
  CloseHandle(thread);
  return true;
}
