#include "engine/device_link.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "engine/install_session.h"
#include "tests/support/live_link.h"

namespace {

std::string Leftover(DeviceLink& link) {
  std::string bytes(link.ring.Buffered(), '\0');
  link.ring.Take(reinterpret_cast<uint8_t*>(&bytes[0]), static_cast<uint32_t>(bytes.size()));
  return bytes;
}

const LoggedFailure MARKER_WAIT_FAILS{"engine/device_link.cpp", "wait marker fails", 0, ""};

void Pause(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Every bounded wait lasts its limit of 10 s, not a tenth of it, and not much
// more on a loaded machine.
class WaitLimit {
 public:
  ~WaitLimit() {
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start_)
                            .count();
    EXPECT_GE(waited, 9000);
    EXPECT_LE(waited, 13000);
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

void ExpectOnlyMarkerWaitFailure(ErrorLog& log) {
  const std::vector<LoggedFailure> failures = TakeFailures(log);
  ASSERT_EQ(1u, failures.size());
  EXPECT_EQ(MARKER_WAIT_FAILS.sourceFile, failures[0].sourceFile);
  EXPECT_EQ(MARKER_WAIT_FAILS.description, failures[0].description);
}

// The matcher on scripted streams. The reader ends after the script, so the
// unbounded wait ends as soon as the stream is used up; the matcher is the
// same for bounded waits.
TEST(WaitForMarker, MatchesOnlyTheMarkerAsTabled) {
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    Marker marker;
    bool found;
    std::string leftover;
  };
  const Case cases[] = {
      {"second R breaks the match and is no new start", {"RRDY!"}, "RDY!", false, ""},
      {"leading bytes are consumed", {"xxRDY!"}, "RDY!", true, ""},
      {"split over reads with empty reads", {"RD", "", "", "Y!"}, "RDY!", true, ""},
      {"one byte per read", {"R", "D", "Y", "!"}, "RDY!", true, ""},
      {"bytes after the marker stay", {"RDY!abc"}, "RDY!", true, "abc"},
      {"a second marker stays", {"RDY!RDY!"}, "RDY!", true, "RDY!"},
      {"status word in the same read",
       {Bytes({'E', 'B', 'K', '!', 1, 0, 0, 0})},
       "EBK!",
       true,
       Bytes({1, 0, 0, 0})},
      {"break after two bytes", {"RDRDY!"}, "RDY!", false, ""},
      {"break after three bytes", {"RDYRDY!"}, "RDY!", false, ""},
      {"restart after a clean break", {"RDxRDY!"}, "RDY!", true, ""},
      {"nothing at all", {}, "CFN!", false, ""},
      {"other marker", {"NXT!"}, "EBK!", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LiveLink live;
    for (const std::string& read : c.reads) live.phone.Feed(read);
    live.phone.FeedFailure();
    ASSERT_TRUE(StartReader(*live.link));

    EXPECT_EQ(c.found, WaitForMarker(*live.link, c.marker, MarkerWait::UNBOUNDED));
    if (c.found) {
      EXPECT_EQ(0u, live.log.count);
    } else {
      ExpectOnlyMarkerWaitFailure(live.log);
    }
    EXPECT_EQ(c.leftover, Leftover(*live.link));
  }
}

// With the reader alive and reading nothing, a bounded wait on a stream that
// does not hold the marker runs to its limit.
TEST(WaitForMarker, BoundedWaitFailsAtItsLimit) {
  LiveLink live;
  live.phone.Feed("RRDY!");
  ASSERT_TRUE(StartReader(*live.link));
  {
    WaitLimit limit;
    EXPECT_FALSE(WaitForMarker(*live.link, "RDY!", MarkerWait::BOUNDED));
  }
  ExpectOnlyMarkerWaitFailure(live.log);
  EXPECT_EQ(0u, live.link->ring.Buffered());
}

// A phone that stays connected but silent keeps the reads completing, empty
// or with bytes that are no marker; neither renews the limit, which counts
// from the start of the wait.
TEST(WaitForMarker, ReadsThatBringNoMarkerDoNotRenewTheLimit) {
  const struct {
    const char* name;
    std::string everySecond;
  } cases[] = {{"empty reads", ""}, {"filler bytes", "x"}, {"a marker's start", "RD"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LiveLink live;
    ASSERT_TRUE(StartReader(*live.link));
    std::atomic<bool> done{false};
    std::thread phone([&] {
      while (!done.load()) {
        live.phone.Feed(c.everySecond);
        Pause(100);
      }
    });
    {
      WaitLimit limit;
      EXPECT_FALSE(WaitForMarker(*live.link, "RDY!", MarkerWait::BOUNDED));
    }
    done = true;
    phone.join();
    ExpectOnlyMarkerWaitFailure(live.log);
  }
}

// Once the reader has ended nothing can come: a wait of either kind fails at
// once, and the status word's too.
TEST(WaitForMarker, WaitsFailAtOnceOnceTheReaderEnded) {
  for (MarkerWait kind : {MarkerWait::BOUNDED, MarkerWait::UNBOUNDED}) {
    LiveLink live;
    live.phone.Feed("NX");
    live.phone.FeedFailure();
    ASSERT_TRUE(StartReader(*live.link));
    ASSERT_TRUE(WaitForReaderEnd(*live.link));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(WaitForMarker(*live.link, "NXT!", kind));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    ExpectOnlyMarkerWaitFailure(live.log);
  }
  LiveLink live;
  live.phone.Feed(Bytes({1, 0, 0}));
  live.phone.FeedFailure();
  ASSERT_TRUE(StartReader(*live.link));
  ASSERT_TRUE(WaitForReaderEnd(*live.link));
  uint32_t value = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(ReadStatusWord(*live.link, value));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(3u, live.link->ring.Buffered());
  EXPECT_EQ(0u, live.log.count);
}

// The unbounded wait must not sleep for good once nothing can wake it.
TEST(WaitForMarker, UnboundedWaitEndsWithTheReader) {
  {
    SCOPED_TRACE("the reader's last wake-up was taken by someone else");
    LiveLink live;
    live.phone.FeedFailure();
    ASSERT_TRUE(StartReader(*live.link));
    ASSERT_TRUE(WaitForReaderEnd(*live.link));
    ASSERT_EQ(WaitOutcome::SIGNALLED, live.link->dataSignal->Wait(0));
    EXPECT_FALSE(WaitForMarker(*live.link, "CFN!", MarkerWait::UNBOUNDED));
    ExpectOnlyMarkerWaitFailure(live.log);
  }
  {
    SCOPED_TRACE("the reader ends while the wait sleeps");
    LiveLink live;
    live.phone.Feed("CF");
    ASSERT_TRUE(StartReader(*live.link));
    std::thread phone([&] {
      live.phone.WaitForReadCalls(2);
      Pause(200);
      live.phone.FeedFailure();
    });
    EXPECT_FALSE(WaitForMarker(*live.link, "CFN!", MarkerWait::UNBOUNDED));
    phone.join();
    ExpectOnlyMarkerWaitFailure(live.log);
  }
  {
    SCOPED_TRACE("bytes stored before the reader ended are still matched");
    LiveLink live;
    live.phone.Feed(Bytes({'C', 'F', 'N', '!', 1, 0, 0, 0}));
    live.phone.FeedFailure();
    ASSERT_TRUE(StartReader(*live.link));
    ASSERT_TRUE(WaitForReaderEnd(*live.link));
    EXPECT_TRUE(WaitForMarker(*live.link, "CFN!", MarkerWait::UNBOUNDED));
    uint32_t status = 0;
    EXPECT_TRUE(ReadStatusWord(*live.link, status));
    EXPECT_EQ(1u, status);
    EXPECT_EQ(0u, live.log.count);
  }
}

TEST(ReadStatusWord, IsLittleEndianAndFollowsItsMarkerWithoutWaiting) {
  struct Case {
    std::string bytes;
    uint32_t value;
  };
  const Case cases[] = {
      {Bytes({1, 0, 0, 0}), 1},
      {Bytes({2, 0, 0, 0}), 2},
      {Bytes({0xFF, 0xFF, 0xFF, 0xFF}), 4294967295u},
      {Bytes({0x12, 0x34, 0x56, 0x78}), 0x78563412u},
      {Bytes({0, 0, 0, 0x80}), 0x80000000u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    LiveLink live;
    // Marker and status word in one read, nothing after: a wait would expire.
    live.phone.Feed("EBK!" + c.bytes + "PFM!");
    ASSERT_TRUE(StartReader(*live.link));
    ASSERT_TRUE(WaitForMarker(*live.link, "EBK!", MarkerWait::BOUNDED));
    uint32_t value = 0;
    EXPECT_TRUE(ReadStatusWord(*live.link, value));
    EXPECT_EQ(c.value, value);
    EXPECT_EQ("PFM!", Leftover(*live.link));
    EXPECT_EQ(0u, live.log.count);
  }
}

TEST(ReadStatusWord, ArrivesOneByteAtATime) {
  LiveLink live;
  ASSERT_TRUE(StartReader(*live.link));
  std::thread phone([&] {
    for (uint8_t byte : {0x78, 0x56, 0x34, 0x12}) {
      Pause(20);
      live.phone.Feed("");
      Pause(20);
      live.phone.Feed(std::string(1, static_cast<char>(byte)));
    }
  });
  uint32_t value = 0;
  EXPECT_TRUE(ReadStatusWord(*live.link, value));
  phone.join();
  EXPECT_EQ(0x12345678u, value);
  EXPECT_EQ(0u, live.log.count);
}

// Empty reads keep coming, as from a serial port; they do not renew the limit.
TEST(ReadStatusWord, TimeoutLeavesThePartialWordInTheRing) {
  LiveLink live;
  live.phone.Feed(Bytes({0x02, 0x01}));
  ASSERT_TRUE(StartReader(*live.link));
  ASSERT_TRUE(live.phone.WaitForReadCalls(2));
  std::atomic<bool> done{false};
  std::thread phone([&] {
    while (!done.load()) {
      live.phone.Feed("");
      Pause(50);
    }
  });
  uint32_t value = 0xDEAD;
  {
    WaitLimit limit;
    EXPECT_FALSE(ReadStatusWord(*live.link, value));
  }
  done = true;
  phone.join();
  EXPECT_EQ(0xDEADu, value);
  EXPECT_EQ(2u, live.link->ring.Buffered());
  EXPECT_EQ(0u, live.log.count);

  // The two bytes kept are the start of the next word.
  live.phone.Feed(Bytes({0x00, 0x00}));
  EXPECT_TRUE(ReadStatusWord(*live.link, value));
  EXPECT_EQ(0x0102u, value);
}

// Whatever a read delivers, the waiter is woken; bytes that do not fit are
// dropped and the ring keeps its order.
TEST(LinkReader, StoresWhatFitsAndSignalsEveryRead) {
  LiveLink live;
  ASSERT_TRUE(StartReader(*live.link));
  DeviceLink& link = *live.link;
  const std::vector<uint8_t> pattern = PatternBytes(BYTE_RING_SIZE);
  const std::string stream(pattern.begin(), pattern.end() - 1);  // 524287 bytes
  uint32_t reads = 1;

  struct Step {
    const char* name;
    std::string bytes;
    uint32_t bufferedAfter;
  };
  const Step steps[] = {
      {"empty read", "", 0},
      {"fill to one byte below the size", stream, BYTE_RING_SIZE - 1},
      {"read into the full ring", "late", BYTE_RING_SIZE - 1},
      {"empty read into the full ring", "", BYTE_RING_SIZE - 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    link.dataSignal->Wait(0);  // take an earlier wake-up
    live.phone.Feed(step.bytes);
    reads += step.bytes.empty() ? 1 : static_cast<uint32_t>((step.bytes.size() + 8191) / 8192);
    ASSERT_TRUE(live.phone.WaitForReadCalls(reads));
    EXPECT_EQ(step.bufferedAfter, link.ring.Buffered());
    EXPECT_EQ(WaitOutcome::SIGNALLED, link.dataSignal->Wait(0));
  }
  EXPECT_TRUE(Leftover(link) == stream);
  EXPECT_FALSE(link.readerEnded.load());
  EXPECT_EQ(0u, live.log.count);
}

TEST(LinkReader, EndsSilentlyOnAFailedRead) {
  LiveLink live;
  live.phone.Feed("RDY");
  live.phone.FeedFailure();
  live.phone.Feed("never read");
  ASSERT_TRUE(StartReader(*live.link));
  ASSERT_TRUE(WaitForReaderEnd(*live.link));
  EXPECT_EQ(2u, live.phone.ReadCalls());
  EXPECT_EQ("RDY", Leftover(*live.link));
  EXPECT_EQ(0u, live.log.count);
}

// The reader is never terminated (a thread ended inside a system call can
// leave a lock of the system held): the stop cancels the read it waits in and
// joins it, so that nothing of the link is used afterwards.
TEST(LinkReader, StopCancelsTheReadInProgressAndJoins) {
  LiveLink live;
  ASSERT_TRUE(StartReader(*live.link));
  ASSERT_TRUE(live.phone.WaitForReadCalls(1));
  ASSERT_TRUE(live.phone.ReaderWaiting());
  StopReader(*live.link);
  EXPECT_EQ(nullptr, live.link->readerThread);
  EXPECT_EQ(nullptr, live.link->dataSignal);
  EXPECT_EQ(nullptr, live.link->chunkBuffer);
  EXPECT_FALSE(live.phone.ReaderWaiting());

  live.phone.Feed("RDY!");
  Pause(100);
  EXPECT_EQ(0u, live.link->ring.Buffered());
  EXPECT_EQ(1u, live.phone.ReadCalls());
  EXPECT_EQ(0u, live.log.count);

  // A link whose reader never started is left as it is.
  LiveLink idle;
  StopReader(*idle.link);
  EXPECT_EQ(nullptr, idle.link->dataSignal);
}

// A reader that ended on its own is joined where it returned, and its buffer
// goes back to the heap; the heap stays usable afterwards.
TEST(LinkReader, StopAfterTheReaderEndedByItself) {
  LiveLink live;
  live.phone.FeedFailure();
  ASSERT_TRUE(StartReader(*live.link));
  ASSERT_TRUE(WaitForReaderEnd(*live.link));
  EXPECT_NE(nullptr, live.link->chunkBuffer);
  StopReader(*live.link);
  EXPECT_EQ(nullptr, live.link->readerThread);
  EXPECT_EQ(nullptr, live.link->dataSignal);
  EXPECT_EQ(nullptr, live.link->chunkBuffer);
  void* probe = malloc(64);
  EXPECT_NE(nullptr, probe);
  free(probe);
}

// The system's threads and signals, except that the reader's wake-up can be
// held: the reader then stands inside a delivery until the test lets it go.
class GatedThreads final : public LinkThreads {
 public:
  WakeSignal* CreateSignal() override {
    gate_.inner = system_.CreateSignal();
    return gate_.inner == nullptr ? nullptr : &gate_;
  }
  void CloseSignal(WakeSignal* signal) override {
    if (signal == &gate_) system_.CloseSignal(gate_.inner);
    closed = true;
  }
  JoinableThread* StartThread(ThreadBody& body) override { return system_.StartThread(body); }

  void Hold() { gate_.hold = true; }
  bool WaitUntilHeld() {
    std::unique_lock<std::mutex> lock(gate_.mutex);
    return gate_.changed.wait_for(lock, std::chrono::seconds(10), [&] { return gate_.waiting; });
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(gate_.mutex);
      gate_.hold = false;
    }
    gate_.changed.notify_all();
  }
  std::atomic<bool> closed{false};

 private:
  struct Gate final : WakeSignal {
    void Set() override {
      std::unique_lock<std::mutex> lock(mutex);
      waiting = true;
      changed.notify_all();
      changed.wait(lock, [&] { return !hold; });
      waiting = false;
      lock.unlock();
      inner->Set();
    }
    WaitOutcome Wait(uint32_t limitMs) override { return inner->Wait(limitMs); }
    std::mutex mutex;
    std::condition_variable changed;
    bool hold = false;
    bool waiting = false;
    WakeSignal* inner = nullptr;
  };

  SystemLinkThreads system_;
  Gate gate_;
};

// StopReader that meets the reader inside a delivery waits until the reader
// has returned, and only then frees its buffer and closes the signal.
TEST(LinkReader, StopDuringADeliveryWaitsForTheReaderToReturn) {
  GatedThreads threads;
  LiveLink live(threads);
  threads.Hold();
  live.phone.Feed("RDY!");
  ASSERT_TRUE(StartReader(*live.link));
  ASSERT_TRUE(threads.WaitUntilHeld());

  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    StopReader(*live.link);
    stopped = true;
  });
  Pause(300);
  EXPECT_FALSE(stopped.load());
  EXPECT_NE(nullptr, live.link->chunkBuffer);
  EXPECT_FALSE(threads.closed.load());
  threads.Release();
  stopper.join();

  EXPECT_EQ(nullptr, live.link->readerThread);
  EXPECT_EQ(nullptr, live.link->chunkBuffer);
  EXPECT_EQ(nullptr, live.link->dataSignal);
  EXPECT_TRUE(threads.closed.load());
  // The bytes of the interrupted delivery were stored; the next read was
  // cancelled.
  EXPECT_EQ(4u, live.link->ring.Buffered());
  EXPECT_LE(live.phone.ReadCalls(), 2u);
}

TEST(DeviceLinkSend, BytesGoOutAsOneWrite) {
  LiveLink live;
  EXPECT_TRUE(SendBytes(*live.link, "PRT!", 4));
  EXPECT_TRUE(SendBytes(*live.link, "S", 1));
  const std::vector<uint8_t> block = PatternBytes(460);
  EXPECT_TRUE(SendBytes(*live.link, block.data(), 460));
  EXPECT_EQ((std::vector<std::string>{"PRT!", "S", std::string(block.begin(), block.end())}),
            live.phone.Writes());

  live.phone.failingWrite = 4;
  EXPECT_FALSE(SendBytes(*live.link, "BLK!", 4));
  EXPECT_EQ(0u, live.log.count);
}

TEST(DeviceLinkSend, TransferBufferLeavesIn8192BytePieces) {
  std::vector<uint8_t> buffer = PatternBytes(TRANSFER_BUFFER_SIZE);
  struct Case {
    uint32_t length;
    uint32_t failingWrite;
    bool result;
    std::vector<uint32_t> pieces;
  };
  std::vector<uint32_t> fullBlock(66, 8192);
  fullBlock.push_back(4);
  std::vector<uint32_t> nosprBlock(64, 8192);
  nosprBlock.push_back(4);
  const Case cases[] = {
      {0, 0, true, {}},
      {1, 0, true, {1}},
      {8191, 0, true, {8191}},
      {8192, 0, true, {8192}},
      {8193, 0, true, {8192, 1}},
      {16384, 0, true, {8192, 8192}},
      {540676, 0, true, fullBlock},
      {524292, 0, true, nosprBlock},
      // A failing piece ends the send; the pieces before stay sent.
      {540676, 1, false, {8192}},
      {540676, 3, false, {8192, 8192, 8192}},
      {540676, 67, false, fullBlock},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.length << " bytes, failing write " << c.failingWrite);
    LiveLink live;
    live.phone.failingWrite = c.failingWrite;
    EXPECT_EQ(c.result, SendTransferBuffer(*live.link, buffer.data(), c.length));
    const std::vector<std::string> writes = live.phone.Writes();
    ASSERT_EQ(c.pieces.size(), writes.size());
    uint32_t offset = 0;
    for (size_t i = 0; i < writes.size(); ++i) {
      ASSERT_EQ(c.pieces[i], writes[i].size());
      EXPECT_EQ(0, memcmp(buffer.data() + offset, writes[i].data(), c.pieces[i])) << "piece " << i;
      offset += c.pieces[i];
    }
  }
}

}  // namespace
