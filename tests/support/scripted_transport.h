#pragma once
// A transport that plays the phone inside the test process: the test scripts
// what each Read of the reader thread delivers (bytes, an empty read, a
// failure), and every Write is recorded with its bytes.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/transport.h"

class ScriptedTransport final : public Transport {
 public:
  // Open fails for the first failingOpens calls.
  bool Open() override;
  bool SetLineState(uint16_t) override { return false; }
  void Close() override {}
  // Blocks until the script has a next read, or a cancel.
  bool Read(uint8_t* buffer, uint32_t length, uint32_t& received) override;
  bool Write(const uint8_t* buffer, uint32_t length) override;
  // Every Read from now on fails, the one waiting too; until the next Open.
  void Cancel() override;
  std::string ProblemText() override;

  // One read per 8192 bytes (at least one read, so "" is an empty read).
  void Feed(const std::string& bytes);
  void FeedFailure();
  // Waits until Read has been entered count times in all, which means every
  // read before has been stored and signalled; false if that never happens.
  bool WaitForReadCalls(uint32_t count);
  uint32_t ReadCalls();
  // Scripted reads the reader has not taken yet.
  uint32_t PendingReads();
  // The reader is inside Read, waiting for the script.
  bool ReaderWaiting();

  // Every Write attempted, in order, the failing one included.
  std::vector<std::string> Writes();
  // Number (from 1) of the Write that fails; 0 for none.
  uint32_t failingWrite = 0;
  // What ProblemText says once a Read or Write failed; set before either runs.
  std::string failureWords;
  uint32_t failingOpens = 0;
  uint32_t opens = 0;
  // The phone's reaction to a successful Write; runs on the writing thread.
  std::function<void(const std::string&)> onWrite;

 private:
  struct Item {
    bool fails;
    std::string bytes;
  };
  void Push(Item item);

  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Item> items_;
  uint32_t readCalls_ = 0;
  bool readerWaiting_ = false;
  bool cancelled_ = false;
  bool failed_ = false;
  std::vector<std::string> writes_;
};
