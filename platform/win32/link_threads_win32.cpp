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

class Win32Thread final : public JoinableThread {
 public:
  explicit Win32Thread(HANDLE thread) : thread_(thread) {}
  void Join() override {
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    delete this;
  }

 private:
  HANDLE thread_;
};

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

JoinableThread* Win32LinkThreads::StartThread(ThreadBody& body) {
  HANDLE thread = CreateThread(nullptr, 0, RunBody, &body, CREATE_SUSPENDED, nullptr);
  if (thread == nullptr) return nullptr;
  Win32Thread* joinable = new (std::nothrow) Win32Thread(thread);
  if (joinable == nullptr) {
    // Never started, so nothing of the body runs.
    TerminateThread(thread, 0);
    CloseHandle(thread);
    return nullptr;
  }
  ResumeThread(thread);
  return joinable;
}
