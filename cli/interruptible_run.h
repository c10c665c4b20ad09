#pragma once
// Runs the installation on a thread of its own while the calling thread waits
// for signals (Ctrl+C, a request to terminate, the terminal going away, the
// console closing), so that a person is heard at once whatever the
// installation is waiting for. Per system in interruptible_run_posix.cpp and
// interruptible_run_win32.cpp.
#include <functional>

enum class RunSignal {
  INTERRUPT,       // Ctrl+C (SIGINT, CTRL_C_EVENT, CTRL_BREAK_EVENT)
  TERMINATE,       // SIGTERM
  HANG_UP,         // SIGHUP: the terminal went away
  CONTINUED,       // SIGCONT: the job runs on after Ctrl+Z
  CONSOLE_CLOSED,  // Windows: the console window closes, the user logs off, the system shuts down
};

// work's result; onSignal runs on the calling thread at every signal until
// work has ended.
int RunInterruptible(const std::function<int()>& work,
                     const std::function<void(RunSignal)>& onSignal);
