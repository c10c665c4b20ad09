/*
 * Joins a device link to a scripted phone and takes both down by failing the reader's read,
 * polling until it parks, and only then freeing what it uses.
 */
#include "tests/support/live_link.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

template <typename Condition>
bool WaitUntil(Condition condition) {
  // 1000 sleeps of 10 ms give the limit of about 10 s; the call after the loop catches a condition
  // met during the final sleep.
  for (int i = 0; i < 1000 && !condition(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

}  // namespace

bool WaitForReaderEnd(const DeviceLink& link) {
  return WaitUntil([&] { return link.readerEnded.load(); });
}

bool WaitForReaderParked(const DeviceLink& link) {
  return WaitUntil([&] { return link.readerState.load() == READER_PARKED; });
}

LiveLink::LiveLink() : LiveLink(systemThreads) {}

// link is declared last, so log, clock and systemThreads are already constructed when
// CreateDeviceLink receives them.
LiveLink::LiveLink(LinkThreads& threads)
    : phone(*new ScriptedTransport), link(CreateDeviceLink(log, threads, clock)) {
  link->transport = &phone;
}

void ReleaseParkedLink(DeviceLink* link, ScriptedTransport& phone) {
  if (link == nullptr) return;
  // A reader that ran has a chunk buffer until StopReader finds it parked.
  const bool readerRan = link->chunkBuffer != nullptr;
  if (readerRan && link->readerState.load() != READER_PARKED) {
    // Ends its read, whether it still runs or was stopped inside Read.
    phone.FeedFailure();
    if (!WaitForReaderParked(*link)) {
      ADD_FAILURE() << "the reader never parked; its link is left to it";
      return;
    }
  }
  StopReader(*link);
  delete[] link->chunkBuffer;
  delete[] link->ring.storage;
  delete link;
  delete &phone;
}

LiveLink::~LiveLink() {
  ReleaseParkedLink(link, phone);
  ClearErrorLog(log);
}
