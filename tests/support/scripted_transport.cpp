#include "tests/support/scripted_transport.h"

#include <chrono>
#include <cstring>

namespace {
constexpr uint32_t READ_SIZE = 8192;
// Only against a hang; never reached when the code is right.
constexpr std::chrono::seconds GUARD{60};
}  // namespace

bool ScriptedTransport::Open() {
  std::lock_guard<std::mutex> hold(lock_);
  cancelled_ = false;
  failed_ = false;
  return ++opens > failingOpens;
}

void ScriptedTransport::Cancel() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    cancelled_ = true;
  }
  changed_.notify_all();
}

std::string ScriptedTransport::ProblemText() {
  std::lock_guard<std::mutex> hold(lock_);
  return failed_ ? failureWords : std::string();
}

bool ScriptedTransport::Read(uint8_t* buffer, uint32_t length, uint32_t& received) {
  Item item;
  {
    std::unique_lock<std::mutex> hold(lock_);
    ++readCalls_;
    readerWaiting_ = true;
    changed_.notify_all();
    changed_.wait(hold, [this] { return !items_.empty() || cancelled_; });
    readerWaiting_ = false;
    if (cancelled_) return false;
    item = std::move(items_.front());
    items_.pop_front();
    if (item.fails) {
      failed_ = true;
      return false;
    }
  }
  received = static_cast<uint32_t>(item.bytes.size());
  if (received > length) received = length;
  memcpy(buffer, item.bytes.data(), received);
  return true;
}

bool ScriptedTransport::Write(const uint8_t* buffer, uint32_t length) {
  std::string bytes(reinterpret_cast<const char*>(buffer), length);
  bool fails;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // As a real transport: nothing is written once cancelled, until the next Open.
    if (cancelled_) return false;
    writes_.push_back(bytes);
    fails = writes_.size() == failingWrite;
    if (fails) failed_ = true;
  }
  if (fails) return false;
  if (onWrite) onWrite(bytes);
  return true;
}

void ScriptedTransport::Push(Item item) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    items_.push_back(std::move(item));
  }
  changed_.notify_all();
}

void ScriptedTransport::Feed(const std::string& bytes) {
  size_t offset = 0;
  do {
    // 8193 bytes become one read of 8192 and one of 1.
    Push(Item{false, bytes.substr(offset, READ_SIZE)});
    offset += READ_SIZE;
  } while (offset < bytes.size());
}

void ScriptedTransport::FeedFailure() { Push(Item{true, std::string()}); }

bool ScriptedTransport::WaitForReadCalls(uint32_t count) {
  std::unique_lock<std::mutex> hold(lock_);
  return changed_.wait_for(hold, GUARD, [&] { return readCalls_ >= count; });
}

uint32_t ScriptedTransport::ReadCalls() {
  std::lock_guard<std::mutex> hold(lock_);
  return readCalls_;
}

uint32_t ScriptedTransport::PendingReads() {
  std::lock_guard<std::mutex> hold(lock_);
  return static_cast<uint32_t>(items_.size());
}

bool ScriptedTransport::ReaderWaiting() {
  std::lock_guard<std::mutex> hold(lock_);
  return readerWaiting_;
}

std::vector<std::string> ScriptedTransport::Writes() {
  std::lock_guard<std::mutex> hold(lock_);
  return writes_;
}
