// The system's reader thread and wake-up signal: the auto-reset behaviour the
// device link relies on, and the time limit of a wait.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/support/system_services.h"

namespace {

using Clock = std::chrono::steady_clock;

long long MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

struct Signals : ::testing::Test {
  void SetUp() override {
    signal = threads.CreateSignal();
    ASSERT_NE(nullptr, signal);
  }
  void TearDown() override { threads.CloseSignal(signal); }
  SystemLinkThreads threads;
  WakeSignal* signal = nullptr;
};

TEST_F(Signals, SetsCollapseIntoOneWakeUp) {
  EXPECT_EQ(WaitOutcome::TIMED_OUT, signal->Wait(0));
  signal->Set();
  signal->Set();
  EXPECT_EQ(WaitOutcome::SIGNALLED, signal->Wait(0));
  EXPECT_EQ(WaitOutcome::TIMED_OUT, signal->Wait(0));
  signal->Set();
  EXPECT_EQ(WaitOutcome::SIGNALLED, signal->Wait(WAIT_FOREVER));
}

TEST_F(Signals, ALimitedWaitLastsItsLimit) {
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(WaitOutcome::TIMED_OUT, signal->Wait(300));
  const long long waited = MillisecondsSince(start);
  EXPECT_GE(waited, 280);
  EXPECT_LE(waited, 3000);
}

struct Waker final : ThreadBody {
  void Run() override {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    signal->Set();
    ran = true;
  }
  WakeSignal* signal = nullptr;
  std::atomic<bool> ran{false};
};

// A set from the started thread ends a wait without limit; the join returns
// once the body has.
TEST_F(Signals, AThreadOfItsOwnWakesTheWaiterAndIsJoined) {
  Waker waker;
  waker.signal = signal;
  JoinableThread* thread = threads.StartThread(waker);
  ASSERT_NE(nullptr, thread);
  EXPECT_EQ(WaitOutcome::SIGNALLED, signal->Wait(WAIT_FOREVER));
  thread->Join();
  EXPECT_TRUE(waker.ran.load());
}

}  // namespace
