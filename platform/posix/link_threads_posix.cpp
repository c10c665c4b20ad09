#include "platform/posix/link_threads_posix.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

namespace {

class FlagSignal final : public WakeSignal {
 public:
  // Notifies while it holds the lock: a waiter that returns may close the
  // signal at once, and must not find Set still using it.
  void Set() override {
    std::lock_guard<std::mutex> hold(mutex_);
    set_ = true;
    changed_.notify_one();
  }

  // The condition variable measures its limit on the steady clock, so a
  // change of the wall clock neither shortens nor stretches a wait.
  WaitOutcome Wait(uint32_t limitMs) override {
    std::unique_lock<std::mutex> hold(mutex_);
    if (limitMs == WAIT_FOREVER) {
      changed_.wait(hold, [this] { return set_; });
    } else if (!changed_.wait_for(hold, std::chrono::milliseconds(limitMs),
                                  [this] { return set_; })) {
      return WaitOutcome::TIMED_OUT;
    }
    set_ = false;
    return WaitOutcome::SIGNALLED;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool set_ = false;
};

void* RunBody(void* body) {
  static_cast<ThreadBody*>(body)->Run();
  return nullptr;
}

struct PosixThread final : JoinableThread {
  void Join() override {
    pthread_join(id, nullptr);
    delete this;
  }
  pthread_t id{};
};

}  // namespace

WakeSignal* PosixLinkThreads::CreateSignal() { return new (std::nothrow) FlagSignal; }

void PosixLinkThreads::CloseSignal(WakeSignal* signal) { delete static_cast<FlagSignal*>(signal); }

// pthread directly rather than std::thread: starting a thread must report
// failure, not throw.
JoinableThread* PosixLinkThreads::StartThread(ThreadBody& body) {
  // Made first: a thread that could not be recorded could not be joined.
  auto* joinable = new (std::nothrow) PosixThread;
  if (joinable == nullptr) return nullptr;
  if (pthread_create(&joinable->id, nullptr, RunBody, &body) != 0) {
    delete joinable;
    return nullptr;
  }
  return joinable;
}
