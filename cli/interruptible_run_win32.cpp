/*
 * Waits on three events at once: the work has ended, Ctrl+C was pressed, or the console is
 * closing. The system calls the console handler on a thread of its own, which only sets events;
 * onSignal runs on the thread that called RunInterruptible.
 */
#include <windows.h>

#include <thread>

#include "cli/interruptible_run.h"

namespace {

// A closing console gives the process a few seconds before the system ends
// it: the handler holds it while the installation stops after its block.
constexpr DWORD CLOSE_GRACE_MS = 4500;

HANDLE Interrupted = nullptr;
HANDLE Closed = nullptr;
// Manual reset, unlike the other two: both the loop and a waiting console handler must see it, and
// it stays set.
HANDLE Done = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      SetEvent(Interrupted);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      SetEvent(Closed);
      // The system ends the process once the handler returns from a closing event, so it returns
      // when the work is done or the time is up.
      WaitForSingleObject(Done, CLOSE_GRACE_MS);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

int RunInterruptible(const std::function<int()>& work,
                     const std::function<void(RunSignal)>& onSignal) {
  Interrupted = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  Closed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  Done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (Interrupted == nullptr || Closed == nullptr || Done == nullptr) return work();
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  int result = 0;
  std::thread worker([&] {
    result = work();
    SetEvent(Done);
  });
  // The lowest index wins when several events are set, so finished work goes before a signal still
  // pending.
  const HANDLE waits[3] = {Done, Interrupted, Closed};
  for (;;) {
    const DWORD woken = WaitForMultipleObjects(3, waits, FALSE, INFINITE);
    if (woken == WAIT_OBJECT_0 + 1) {
      onSignal(RunSignal::INTERRUPT);
    } else if (woken == WAIT_OBJECT_0 + 2) {
      onSignal(RunSignal::CONSOLE_CLOSED);
    } else {
      // Done, or a failed wait: either way the join below still waits for the work.
      break;
    }
  }
  worker.join();
  return result;
}
