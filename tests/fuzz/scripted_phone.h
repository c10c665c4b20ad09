#pragma once
// The phone of the phone fuzzer: a transport whose every answer comes from the
// fuzzer's input (reactions as phone_fuzzer.cpp describes them), together with
// the link's clock, thread and wake-up signal. Time is scripted: it moves only
// when the worker sleeps, or when it waits and the phone's next read is
// delayed or cannot come before the PC writes again, so that every time limit
// passes at once.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/clock.h"
#include "engine/link_threads.h"
#include "engine/transport.h"

// Prints what went wrong and aborts, which libFuzzer reports with the input.
[[noreturn]] void FuzzFailure(const char* what);

// What happened to the phone's time during one run.
struct PhoneTimes {
  uint32_t boundedWaits = 0;  // distinct deadlines the worker waited for
  uint32_t timeouts = 0;
  uint32_t waitedMs = 0;       // scripted time that passed inside bounded waits
  bool silentVerdict = false;  // the phone hung up rather than never giving "CFN!"
};

class ScriptedPhone final : public Transport, public Clock, public LinkThreads {
 public:
  // expectedWrites: every write of a complete installation, in order; each
  // write must be the next of them. verdictWrite: the index of the write
  // after which the worker may wait without a limit (the layout block).
  ScriptedPhone(const uint8_t* script, size_t size, uint32_t startMs,
                const std::vector<std::string>& expectedWrites, size_t verdictWrite);
  ~ScriptedPhone();
  ScriptedPhone(const ScriptedPhone&) = delete;
  ScriptedPhone& operator=(const ScriptedPhone&) = delete;

  bool Open() override { return true; }
  bool SetLineState(uint16_t) override { return true; }
  void Close() override {}
  bool Read(uint8_t* buffer, uint32_t length, uint32_t& received) override;
  bool Write(const uint8_t* buffer, uint32_t length) override;
  // The reader's read fails now, as a hang-up would; its join is EndReader.
  void Cancel() override;

  uint32_t NowMs() override;
  void Sleep(uint32_t milliseconds) override;

  WakeSignal* CreateSignal() override;
  void CloseSignal(WakeSignal* signal) override;
  JoinableThread* StartThread(ThreadBody& body) override;

  // Ends the reader's read, if it is still in one, and joins its thread once
  // its body has returned; aborts if it never returns.
  void EndReader();
  bool SignalsClosed();

  size_t Writes();
  // Every byte the reader took, in order.
  std::string Delivered();
  PhoneTimes Times();

 private:
  class Signal;
  struct PhoneRead {
    bool hangUp;
    std::string bytes;
    uint32_t delayMs;  // scripted time before it arrives
  };

  bool TakeReaction();
  void HangUp();
  bool NothingMoreNow() const;
  WaitOutcome TimeOut(uint32_t milliseconds);
  void SetSignal(Signal& signal);
  WaitOutcome WaitSignal(Signal& signal, uint32_t limitMs);

  const uint8_t* script_;
  size_t size_;
  size_t next_ = 0;
  const std::vector<std::string>& expectedWrites_;
  size_t verdictWrite_;

  std::mutex lock_;
  std::condition_variable changed_;
  uint32_t now_;
  std::deque<PhoneRead> reads_;
  uint32_t silentWrites_ = 0;
  bool hungUp_ = false;
  size_t writes_ = 0;
  bool awaitingVerdict_ = false;
  bool readerInRead_ = false;
  bool readerReturned_ = false;
  std::string delivered_;
  PhoneTimes times_;
  bool anyDeadline_ = false;
  uint32_t deadline_ = 0;
  std::vector<std::unique_ptr<Signal>> signals_;
  std::thread reader_;
  struct ReaderJoin final : JoinableThread {
    explicit ReaderJoin(ScriptedPhone& owner) : phone(owner) {}
    void Join() override { phone.EndReader(); }
    ScriptedPhone& phone;
  } readerJoin_{*this};
};
