#include "tests/fuzz/scripted_phone.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/device_link.h"

namespace {

constexpr uint32_t DELAY_UNIT_MS = 250;
// Only against a deadlock between the worker, the reader and this phone;
// never reached while both threads make progress.
constexpr std::chrono::seconds GUARD{5};

}  // namespace

void FuzzFailure(const char* what) {
  fprintf(stderr, "phone fuzzer: %s\n", what);
  abort();
}

// Auto-reset, as the engine's signals are; its state is the phone's, under the
// phone's lock, so that a wait can see at once whether the reader can still
// deliver anything.
class ScriptedPhone::Signal final : public WakeSignal {
 public:
  explicit Signal(ScriptedPhone& phone) : phone_(phone) {}
  void Set() override { phone_.SetSignal(*this); }
  WaitOutcome Wait(uint32_t limitMs) override { return phone_.WaitSignal(*this, limitMs); }

  bool set = false;
  bool closed = false;

 private:
  ScriptedPhone& phone_;
};

ScriptedPhone::ScriptedPhone(const uint8_t* script, size_t size, uint32_t startMs,
                             const std::vector<std::string>& expectedWrites, size_t verdictWrite)
    : script_(script),
      size_(size),
      expectedWrites_(expectedWrites),
      verdictWrite_(verdictWrite),
      now_(startMs) {
  // What the phone sends before the PC has written anything; a terminator
  // that would fail a write only ends it.
  TakeReaction();
}

ScriptedPhone::~ScriptedPhone() {
  if (reader_.joinable()) FuzzFailure("the phone went while its reader could still read it");
}

// One reaction: reads until a terminator, or until the input is used up,
// when the phone hangs up. False when the write it answers fails.
bool ScriptedPhone::TakeReaction() {
  while (next_ < size_) {
    const uint8_t tag = script_[next_++];
    const uint32_t low = tag & 0x3F;
    switch (tag >> 6) {
      case 0: {
        const size_t count = std::min<size_t>(low + 1, size_ - next_);
        reads_.push_back(PhoneRead{
            false, std::string(reinterpret_cast<const char*>(script_ + next_), count), 0});
        next_ += count;
        break;
      }
      case 1:
        reads_.push_back(PhoneRead{false, std::string(), low * DELAY_UNIT_MS});
        break;
      case 2:
        silentWrites_ = low;
        return true;
      default:
        if ((tag & 0x20) != 0) return false;
        HangUp();
        return true;
    }
  }
  HangUp();
  return true;
}

void ScriptedPhone::HangUp() {
  reads_.push_back(PhoneRead{true, std::string(), 0});
  hungUp_ = true;
}

bool ScriptedPhone::Read(uint8_t* buffer, uint32_t length, uint32_t& received) {
  std::unique_lock<std::mutex> hold(lock_);
  readerInRead_ = true;
  changed_.notify_all();
  changed_.wait(hold, [this] { return !reads_.empty() && reads_.front().delayMs == 0; });
  readerInRead_ = false;
  const PhoneRead read = std::move(reads_.front());
  reads_.pop_front();
  if (read.hangUp) return false;
  received = std::min<uint32_t>(static_cast<uint32_t>(read.bytes.size()), length);
  memcpy(buffer, read.bytes.data(), received);
  delivered_.append(read.bytes, 0, received);
  return true;
}

bool ScriptedPhone::Write(const uint8_t* buffer, uint32_t length) {
  std::lock_guard<std::mutex> hold(lock_);
  const size_t index = writes_++;
  if (index >= expectedWrites_.size() || expectedWrites_[index].size() != length ||
      memcmp(expectedWrites_[index].data(), buffer, length) != 0) {
    FuzzFailure("the PC wrote something other than the next step of the installation");
  }
  // A line that has hung up takes nothing more.
  if (hungUp_) return false;
  awaitingVerdict_ = index == verdictWrite_;
  bool written = true;
  if (silentWrites_ > 0) {
    --silentWrites_;
  } else {
    written = TakeReaction();
  }
  changed_.notify_all();
  return written;
}

uint32_t ScriptedPhone::NowMs() {
  std::lock_guard<std::mutex> hold(lock_);
  return now_;
}

// A pause passes in scripted time, and the reader meanwhile finishes the
// delivery it is in, however the threads are scheduled.
void ScriptedPhone::Sleep(uint32_t milliseconds) {
  std::unique_lock<std::mutex> hold(lock_);
  now_ += milliseconds;
  if (!changed_.wait_for(hold, GUARD, [this] {
        return !reader_.joinable() || readerInRead_ || readerReturned_;
      })) {
    FuzzFailure("the reader neither read nor returned during a pause");
  }
}

WakeSignal* ScriptedPhone::CreateSignal() {
  std::lock_guard<std::mutex> hold(lock_);
  signals_.push_back(std::make_unique<Signal>(*this));
  return signals_.back().get();
}

void ScriptedPhone::CloseSignal(WakeSignal* signal) {
  std::lock_guard<std::mutex> hold(lock_);
  for (const std::unique_ptr<Signal>& made : signals_) {
    if (made.get() != signal) continue;
    if (made->closed) FuzzFailure("a signal was closed twice");
    made->closed = true;
    return;
  }
  FuzzFailure("a signal was closed that was never made");
}

JoinableThread* ScriptedPhone::StartThread(ThreadBody& body) {
  std::lock_guard<std::mutex> hold(lock_);
  if (reader_.joinable()) FuzzFailure("a second reader was started");
  reader_ = std::thread([this, &body] {
    body.Run();
    std::lock_guard<std::mutex> done(lock_);
    readerReturned_ = true;
    changed_.notify_all();
  });
  return &readerJoin_;
}

void ScriptedPhone::Cancel() {
  std::lock_guard<std::mutex> hold(lock_);
  reads_.clear();
  reads_.push_back(PhoneRead{true, std::string(), 0});
  changed_.notify_all();
}

void ScriptedPhone::EndReader() {
  {
    std::unique_lock<std::mutex> hold(lock_);
    if (!reader_.joinable()) return;
    // Whatever the phone still had to say comes too late for this run.
    reads_.clear();
    reads_.push_back(PhoneRead{true, std::string(), 0});
    changed_.notify_all();
    if (!changed_.wait_for(hold, GUARD, [this] { return readerReturned_; })) {
      FuzzFailure("the reader did not return after its read failed");
    }
  }
  reader_.join();
}

bool ScriptedPhone::SignalsClosed() {
  std::lock_guard<std::mutex> hold(lock_);
  return std::all_of(signals_.begin(), signals_.end(),
                     [](const std::unique_ptr<Signal>& signal) { return signal->closed; });
}

size_t ScriptedPhone::Writes() {
  std::lock_guard<std::mutex> hold(lock_);
  return writes_;
}

std::string ScriptedPhone::Delivered() {
  std::lock_guard<std::mutex> hold(lock_);
  return delivered_;
}

PhoneTimes ScriptedPhone::Times() {
  std::lock_guard<std::mutex> hold(lock_);
  return times_;
}

void ScriptedPhone::SetSignal(Signal& signal) {
  std::lock_guard<std::mutex> hold(lock_);
  if (signal.closed) FuzzFailure("the reader set a closed signal");
  signal.set = true;
  changed_.notify_all();
}

// Nothing can reach the worker until scripted time passes or the PC writes:
// every read the phone has released is delivered and signalled.
bool ScriptedPhone::NothingMoreNow() const {
  return readerReturned_ || (readerInRead_ && (reads_.empty() || reads_.front().delayMs > 0));
}

WaitOutcome ScriptedPhone::TimeOut(uint32_t milliseconds) {
  now_ += milliseconds;
  times_.waitedMs += milliseconds;
  ++times_.timeouts;
  return WaitOutcome::TIMED_OUT;
}

WaitOutcome ScriptedPhone::WaitSignal(Signal& signal, uint32_t limitMs) {
  std::unique_lock<std::mutex> hold(lock_);
  if (signal.closed) FuzzFailure("the worker waited for a closed signal");
  // A timed-out wait fails its step, and a failed step ends the installation.
  if (times_.timeouts > 0) FuzzFailure("the worker waited again after a wait had timed out");
  const bool bounded = limitMs != WAIT_FOREVER;
  if (bounded) {
    if (limitMs == 0 || limitMs > LINK_WAIT_LIMIT_MS) {
      FuzzFailure("a bounded wait was given a limit outside 1 ms to 10 s");
    }
    // Each step's waits share the deadline its first wait set.
    const uint32_t deadline = now_ + limitMs;
    if (!anyDeadline_ || deadline != deadline_) ++times_.boundedWaits;
    anyDeadline_ = true;
    deadline_ = deadline;
  }
  uint32_t left = limitMs;
  for (;;) {
    if (!changed_.wait_for(hold, GUARD, [&] { return signal.set || NothingMoreNow(); })) {
      FuzzFailure("the reader neither delivered nor waited for the phone");
    }
    if (signal.set) {
      signal.set = false;
      return WaitOutcome::SIGNALLED;
    }
    if (readerReturned_) {
      if (bounded) return TimeOut(left);
      FuzzFailure("a wait without a limit for a reader that has returned");
    }
    if (!reads_.empty()) {
      // The phone's next read is on its way: it arrives within the wait or
      // the wait passes first.
      PhoneRead& next = reads_.front();
      if (bounded && next.delayMs > left) {
        next.delayMs -= left;
        return TimeOut(left);
      }
      now_ += next.delayMs;
      if (bounded) {
        left -= next.delayMs;
        times_.waitedMs += next.delayMs;
      }
      next.delayMs = 0;
      changed_.notify_all();
      continue;
    }
    if (bounded) return TimeOut(left);
    // Only the layout's verdict is awaited without a limit; a phone that never
    // gives it would keep the worker for good, so this one hangs up instead.
    if (!awaitingVerdict_) FuzzFailure("a wait without a limit that nothing can end");
    times_.silentVerdict = true;
    HangUp();
    changed_.notify_all();
  }
}
