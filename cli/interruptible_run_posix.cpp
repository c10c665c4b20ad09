#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "cli/interruptible_run.h"

namespace {

// Global because a signal handler is given nothing but the signal's number.
int WakePipe[2] = {-1, -1};

constexpr char WORK_DONE = 'd';
constexpr char INTERRUPTED = 'i';
constexpr char TERMINATED = 't';
constexpr char HUNG_UP = 'h';
constexpr char CONTINUED = 'c';

// Only a write, which is safe in a signal handler.
void OnSignal(int signal) {
  const int saved = errno;
  const char byte = signal == SIGINT    ? INTERRUPTED
                    : signal == SIGTERM ? TERMINATED
                    : signal == SIGCONT ? CONTINUED
                                        : HUNG_UP;
  const ssize_t ignored = write(WakePipe[1], &byte, 1);
  (void)ignored;
  errno = saved;
}

}  // namespace

int RunInterruptible(const std::function<int()>& work,
                     const std::function<void(RunSignal)>& onSignal) {
  if (pipe(WakePipe) != 0) return work();
  fcntl(WakePipe[0], F_SETFD, FD_CLOEXEC);
  fcntl(WakePipe[1], F_SETFD, FD_CLOEXEC);
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  const int heard[] = {SIGINT, SIGTERM, SIGHUP, SIGCONT};
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal : heard) {
    sigaction(signal, &action, nullptr);
    sigaddset(&signals, signal);
  }

  // The worker never takes the signals: its waits and reads are not cut
  // short by them, and the handler runs on this thread.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  int result = 0;
  std::thread worker([&] {
    result = work();
    const char byte = WORK_DONE;
    while (write(WakePipe[1], &byte, 1) < 0 && errno == EINTR) {
    }
  });
  pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);

  for (;;) {
    char byte = 0;
    const ssize_t got = read(WakePipe[0], &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || byte == WORK_DONE) break;
    onSignal(byte == INTERRUPTED  ? RunSignal::INTERRUPT
             : byte == TERMINATED ? RunSignal::TERMINATE
             : byte == CONTINUED  ? RunSignal::CONTINUED
                                  : RunSignal::HANG_UP);
  }
  worker.join();
  return result;
}
