#include <windows.h>

#include <thread>

#include "cli/interruptible_run.h"

namespace {

HANDLE Interrupted = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  SetEvent(Interrupted);
  return TRUE;
}

}  // namespace

int RunInterruptible(const std::function<int()>& work, const std::function<void()>& onInterrupt) {
  Interrupted = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (Interrupted == nullptr || done == nullptr) return work();
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  int result = 0;
  std::thread worker([&] {
    result = work();
    SetEvent(done);
  });
  const HANDLE waits[2] = {done, Interrupted};
  while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) onInterrupt();
  worker.join();
  return result;
}
