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

LiveLink::LiveLink() : LiveLink(systemThreads) {}

LiveLink::LiveLink(LinkThreads& threads) : link(CreateDeviceLink(log, threads, clock)) {
  link->transport = &phone;
}

LiveLink::~LiveLink() {
  delete link;
  ClearErrorLog(log);
}
