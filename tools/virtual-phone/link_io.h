#pragma once
// Reads and writes on a non-blocking descriptor that never wait past a
// deadline, and a stop request from SIGINT, SIGTERM or SIGHUP that ends
// every wait.
#include <chrono>
#include <cstddef>
#include <cstdint>

using PhoneClock = std::chrono::steady_clock;

struct Deadline {
  PhoneClock::time_point at;
};

Deadline DeadlineIn(double seconds);
Deadline Earlier(Deadline a, Deadline b);
bool Expired(Deadline d);

enum class IoStatus {
  OK,
  TIMEOUT,
  CLOSED,  // the peer is gone: end of stream, reset, or a pseudo-terminal without a slave
  FAILED,
  INTERRUPTED,
};

const char* IoStatusText(IoStatus status);

void InstallStopHandlers();
bool StopRequested();

bool SetNonBlocking(int fd);

// Waits until fd is readable. When standbyFd is not -1 and becomes readable
// first, returns Ok with standbyReady set.
IoStatus WaitReadable(int fd, Deadline until, int standbyFd, bool& standbyReady);

// At least one byte, unless the status is not Ok.
IoStatus ReadSome(int fd, uint8_t* buffer, size_t capacity, size_t& got, Deadline until);

// Exactly length bytes; each wait for more lasts at most stepSeconds, the whole
// read ends at the latest at overall. got tells how far it came.
IoStatus ReadExact(int fd, uint8_t* buffer, size_t length, size_t& got, double stepSeconds,
                   Deadline overall);

IoStatus WriteAll(int fd, const uint8_t* data, size_t length, Deadline until);

// Bytes that are waiting to be read, taken without waiting; 0 when none.
IoStatus TakePending(int fd, uint8_t* buffer, size_t capacity, size_t& got);

IoStatus Pause(double seconds, Deadline overall);
