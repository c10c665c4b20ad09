#pragma once
// A transport that plays the phone inside the test process: the test scripts
// what each Read of the reader thread delivers (bytes, an empty read, a
// failure), and every Write is recorded with its bytes.
#include <windows.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "device/transport.h"

class ScriptedTransport final : public Transport {
 public:
  ScriptedTransport();
  ~ScriptedTransport();

  bool Open() override { return true; }
  bool SetLineState(uint16_t) override { return false; }
  void Close() override {}
  // Blocks until the script has a next read.
  bool Read(uint8_t* buffer, uint32_t length, uint32_t& received) override;
  bool Write(const uint8_t* buffer, uint32_t length) override;

  // One read per 8192 bytes (at least one read, so "" is an empty read).
  void Feed(const std::string& bytes);
  void FeedFailure();
  // Waits until Read has been entered count times in all, which means every
  // read before has been stored and signalled; false if that never happens.
  bool WaitForReadCalls(uint32_t count);
  uint32_t ReadCalls();
  // Scripted reads the reader has not taken yet.
  uint32_t PendingReads();

  // Every Write attempted, in order, the failing one included.
  std::vector<std::string> Writes();
  // Number (from 1) of the Write that fails; 0 for none.
  uint32_t failingWrite = 0;
  // The phone's reaction to a successful Write; runs on the writing thread.
  std::function<void(const std::string&)> onWrite;

 private:
  struct Item {
    bool fails;
    std::string bytes;
  };
  void Push(Item item);

  CRITICAL_SECTION lock_;
  CONDITION_VARIABLE readEntered_;
  HANDLE itemsReady_;  // semaphore: one count per scripted read
  std::deque<Item> items_;
  uint32_t readCalls_ = 0;
  std::vector<std::string> writes_;
};
