/*
 * Plays the phone for the reader thread. Feed and FeedFailure queue scripted reads, and Read takes
 * one per call, sleeping on a semaphore until there is one. Write records its bytes and then runs
 * the test's reaction, which may feed an answer. One critical section guards the queue, the
 * recorded writes and the call count.
 */
#include "tests/link/scripted_transport.h"

#include <cstring>

namespace {
constexpr uint32_t READ_SIZE = 8192;
constexpr DWORD GUARD_MS = 60000;  // only against a hang; never reached when the code is right
}  // namespace

ScriptedTransport::ScriptedTransport() {
  InitializeCriticalSection(&lock_);
  InitializeConditionVariable(&readEntered_);
  itemsReady_ = CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF, nullptr);
}

ScriptedTransport::~ScriptedTransport() {
  CloseHandle(itemsReady_);
  DeleteCriticalSection(&lock_);
}

bool ScriptedTransport::Read(uint8_t* buffer, uint32_t length, uint32_t& received) {
  EnterCriticalSection(&lock_);
  // Counted before the wait, so a second entry shows that the reader is done with what the first
  // delivered.
  ++readCalls_;
  WakeAllConditionVariable(&readEntered_);
  LeaveCriticalSection(&lock_);

  // The wait holds no lock, so the reader may be terminated here.
  WaitForSingleObject(itemsReady_, INFINITE);
  EnterCriticalSection(&lock_);
  Item item = std::move(items_.front());
  items_.pop_front();
  LeaveCriticalSection(&lock_);

  if (item.fails) return false;
  received = static_cast<uint32_t>(item.bytes.size());
  if (received > length) received = length;
  memcpy(buffer, item.bytes.data(), received);
  return true;
}

bool ScriptedTransport::Write(const uint8_t* buffer, uint32_t length) {
  std::string bytes(reinterpret_cast<const char*>(buffer), length);
  EnterCriticalSection(&lock_);
  writes_.push_back(bytes);
  // The size after the push is this write's number from 1, so 0 matches none.
  const bool fails = writes_.size() == failingWrite;
  LeaveCriticalSection(&lock_);
  if (fails) return false;
  // Called without the lock, so the reader can take what the reaction feeds while it still runs.
  if (onWrite) onWrite(bytes);
  return true;
}

void ScriptedTransport::Push(Item item) {
  EnterCriticalSection(&lock_);
  items_.push_back(std::move(item));
  LeaveCriticalSection(&lock_);
  // Released after the push, so that a woken Read finds its item in the queue.
  ReleaseSemaphore(itemsReady_, 1, nullptr);
}

void ScriptedTransport::Feed(const std::string& bytes) {
  size_t offset = 0;
  // 8193 bytes become reads of 8192 and 1; an empty string still queues one read.
  do {
    Push(Item{false, bytes.substr(offset, READ_SIZE)});
    offset += READ_SIZE;
  } while (offset < bytes.size());
}

void ScriptedTransport::FeedFailure() { Push(Item{true, std::string()}); }

bool ScriptedTransport::WaitForReadCalls(uint32_t count) {
  EnterCriticalSection(&lock_);
  bool reached = true;
  // A wake-up can come before the count is reached, so it is checked again.
  while (readCalls_ < count && reached) {
    reached = SleepConditionVariableCS(&readEntered_, &lock_, GUARD_MS) != 0;
  }
  reached = readCalls_ >= count;
  LeaveCriticalSection(&lock_);
  return reached;
}

uint32_t ScriptedTransport::ReadCalls() {
  EnterCriticalSection(&lock_);
  const uint32_t calls = readCalls_;
  LeaveCriticalSection(&lock_);
  return calls;
}

uint32_t ScriptedTransport::PendingReads() {
  EnterCriticalSection(&lock_);
  const uint32_t pending = static_cast<uint32_t>(items_.size());
  LeaveCriticalSection(&lock_);
  return pending;
}

std::vector<std::string> ScriptedTransport::Writes() {
  EnterCriticalSection(&lock_);
  std::vector<std::string> copy = writes_;
  LeaveCriticalSection(&lock_);
  return copy;
}
