/*
 * Provides milliseconds and sleeping from POSIX time calls.
 */
#include "platform/posix/clock_posix.h"

#include <time.h>

#include <cerrno>

uint32_t PosixClock::NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Wraps to 0 after about 49.7 days; unsigned differences between two readings stay right across
  // one wrap.
  return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000 +
                               static_cast<uint64_t>(now.tv_nsec) / 1000000);
}

void PosixClock::Sleep(uint32_t milliseconds) {
  timespec left{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000L};
  // nanosleep leaves the unslept rest in left, so a signal does not restart the full wait.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}
