#pragma once
// Runs the installation on a thread of its own while the calling thread waits
// for Ctrl+C (or a request to terminate), so that a person is heard at once
// whatever the installation is waiting for. Per system in
// interruptible_run_posix.cpp and interruptible_run_win32.cpp.
#include <functional>

// work's result; onInterrupt runs on the calling thread at every interruption
// until work has ended.
int RunInterruptible(const std::function<int()>& work, const std::function<void()>& onInterrupt);
