/*
 * Runs reads, writes and pauses against absolute deadlines and reduces errno to an IoStatus. The
 * transfer functions try the system call first and wait only when it would block, so they need a
 * descriptor in non-blocking mode, or the deadline could not end them. The signal handler just
 * sets a flag, which the wait loops test before each sleep. A stop therefore shows up where a call
 * has to wait, not while data keeps flowing.
 */
#include "tools/virtual-phone/link_io.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

namespace {

volatile std::sig_atomic_t StopSignal = 0;

// Once the handlers are in place the stop signals are blocked except inside
// a wait, so a signal that comes just before a wait still ends it at once.
sigset_t WaitMask;
bool WaitMaskSet = false;

void OnStopSignal(int) { StopSignal = 1; }

// ppoll swaps the signal mask and sleeps in one atomic step, which a separate unblock before poll
// could not do. A timeout of 1500 ms becomes 1 s and 500000000 ns.
int Poll(pollfd* fds, nfds_t count, int timeoutMs) {
  timespec timeout = {timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
  return ppoll(fds, count, &timeout, WaitMaskSet ? &WaitMask : nullptr);
}

// The cap of 1000000 ms, near 17 minutes, keeps the result within int; after a longer wait the
// callers find the deadline still ahead and poll again.
int PollTimeoutMs(Deadline until) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until.at - PhoneClock::now());
  if (left.count() <= 0) return 0;
  // Round up so that a wait never wakes just before its deadline and spins.
  return static_cast<int>(std::min<long long>(left.count() + 1, 1000000));
}

// Linux reports EIO on a pseudo-terminal master whose slave side is closed, so it counts as a
// hang-up and not as a fault.
bool IsGone(int error) {
  return error == EIO || error == ECONNRESET || error == EPIPE || error == ENOTCONN;
}

// Waits for events on fd; Timeout when the deadline passes first.
IoStatus WaitFor(int fd, short events, Deadline until) {
  for (;;) {
    if (StopSignal) return IoStatus::INTERRUPTED;
    pollfd p = {fd, events, 0};
    int n = Poll(&p, 1, PollTimeoutMs(until));
    if (n < 0) {
      if (errno == EINTR) continue;
      return IoStatus::FAILED;
    }
    // A hang-up or error event also counts as OK: the read or write that follows then reports the
    // actual cause.
    if (n > 0) return IoStatus::OK;
    if (Expired(until)) return IoStatus::TIMEOUT;
  }
}

}  // namespace

Deadline DeadlineIn(double seconds) {
  auto span = std::chrono::duration_cast<PhoneClock::duration>(
      std::chrono::duration<double>(std::max(seconds, 0.0)));
  return {PhoneClock::now() + span};
}

Deadline Earlier(Deadline a, Deadline b) { return a.at < b.at ? a : b; }

bool Expired(Deadline d) { return PhoneClock::now() >= d.at; }

const char* IoStatusText(IoStatus status) {
  switch (status) {
    case IoStatus::OK:
      return "ok";
    case IoStatus::TIMEOUT:
      return "time-out";
    case IoStatus::CLOSED:
      return "the installer hung up";
    case IoStatus::FAILED:
      return "input/output error";
    case IoStatus::INTERRUPTED:
      return "interrupted by a signal";
  }
  return "?";
}

void InstallStopHandlers() {
  struct sigaction stop = {};
  stop.sa_handler = OnStopSignal;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGHUP, &stop, nullptr);
  // With SIGPIPE ignored, a write to a departed peer returns EPIPE, which becomes CLOSED, instead
  // of ending the process.
  signal(SIGPIPE, SIG_IGN);
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGHUP);
  // The mask from before the block is kept in WaitMask, and Poll puts it back for the length of
  // each wait.
  WaitMaskSet = sigprocmask(SIG_BLOCK, &stops, &WaitMask) == 0;
}

bool StopRequested() { return StopSignal != 0; }

bool SetNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

IoStatus WaitReadable(int fd, Deadline until, int standbyFd, bool& standbyReady) {
  standbyReady = false;
  for (;;) {
    if (StopSignal) return IoStatus::INTERRUPTED;
    pollfd p[2] = {{fd, POLLIN, 0}, {standbyFd, POLLIN, 0}};
    int n = Poll(p, standbyFd >= 0 ? 2 : 1, PollTimeoutMs(until));
    if (n < 0) {
      if (errno == EINTR) continue;
      return IoStatus::FAILED;
    }
    if (n > 0) {
      // When both descriptors are ready, fd wins and standbyReady stays false.
      if (p[0].revents != 0) return IoStatus::OK;
      standbyReady = true;
      return IoStatus::OK;
    }
    if (Expired(until)) return IoStatus::TIMEOUT;
  }
}

// capacity must not be 0, because a read that returns 0 is taken as the end of the stream. Bytes
// already waiting are returned even when the deadline has passed.
IoStatus ReadSome(int fd, uint8_t* buffer, size_t capacity, size_t& got, Deadline until) {
  got = 0;
  for (;;) {
    ssize_t n = read(fd, buffer, capacity);
    if (n > 0) {
      got = static_cast<size_t>(n);
      return IoStatus::OK;
    }
    if (n == 0) return IoStatus::CLOSED;
    if (errno == EINTR) continue;
    if (IsGone(errno)) return IoStatus::CLOSED;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return IoStatus::FAILED;
    IoStatus waited = WaitFor(fd, POLLIN, until);
    if (waited != IoStatus::OK) return waited;
  }
}

IoStatus ReadExact(int fd, uint8_t* buffer, size_t length, size_t& got, double stepSeconds,
                   Deadline overall) {
  got = 0;
  while (got < length) {
    size_t n = 0;
    // The step deadline starts anew after each piece: with a step of 2 s, pieces 1.5 s apart keep
    // the read going until overall ends it.
    IoStatus status =
        ReadSome(fd, buffer + got, length - got, n, Earlier(DeadlineIn(stepSeconds), overall));
    if (status != IoStatus::OK) return status;
    got += n;
  }
  return IoStatus::OK;
}

IoStatus WriteAll(int fd, const uint8_t* data, size_t length, Deadline until) {
  size_t done = 0;
  while (done < length) {
    ssize_t n = write(fd, data + done, length - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && IsGone(errno)) return IoStatus::CLOSED;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return IoStatus::FAILED;
    // One deadline covers the whole write, however many pieces it takes, and on failure the caller
    // does not learn how much went out.
    IoStatus waited = WaitFor(fd, POLLOUT, until);
    if (waited != IoStatus::OK) return waited;
  }
  return IoStatus::OK;
}

IoStatus TakePending(int fd, uint8_t* buffer, size_t capacity, size_t& got) {
  got = 0;
  for (;;) {
    ssize_t n = read(fd, buffer, capacity);
    if (n > 0) {
      got = static_cast<size_t>(n);
      return IoStatus::OK;
    }
    if (n == 0) return IoStatus::CLOSED;
    if (errno == EINTR) continue;
    // Nothing waiting is OK with got at 0, which callers must tell apart from CLOSED.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return IoStatus::OK;
    return IsGone(errno) ? IoStatus::CLOSED : IoStatus::FAILED;
  }
}

IoStatus Pause(double seconds, Deadline overall) {
  Deadline until = Earlier(DeadlineIn(seconds), overall);
  for (;;) {
    if (StopSignal) return IoStatus::INTERRUPTED;
    // OK means the pause ran its full length; TIMEOUT means the overall deadline has passed as
    // well.
    if (Expired(until)) return Expired(overall) ? IoStatus::TIMEOUT : IoStatus::OK;
    // The result can be ignored, since the loop looks at the flag and the clock again after any
    // wake-up.
    Poll(nullptr, 0, PollTimeoutMs(until));
  }
}
