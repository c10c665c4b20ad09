#include "engine/device_link.h"

#include <gtest/gtest.h>

#include <thread>

#include "engine/error_log.h"
#include "engine/shared_state.h"
#include "tests/link/link_support.h"

namespace {

std::string Leftover(DeviceLink& link) {
  std::string bytes(link.ring.Buffered(), '\0');
  link.ring.Take(reinterpret_cast<uint8_t*>(&bytes[0]), static_cast<uint32_t>(bytes.size()));
  return bytes;
}

const LoggedFailure MARKER_WAIT_FAILS{"engine/device_link.cpp", "wait marker fails", 0};

void ExpectOnlyMarkerWaitFailure() {
  const std::vector<LoggedFailure> failures = TakeFailures();
  ASSERT_EQ(1u, failures.size());
  EXPECT_EQ(MARKER_WAIT_FAILS.sourceFile, failures[0].sourceFile);
  EXPECT_EQ(MARKER_WAIT_FAILS.description, failures[0].description);
}

// The matcher on scripted streams. The reader ends after the script, so the
// unbounded wait ends as soon as the stream is used up; the matcher is the
// same for bounded waits.
TEST(MarkerWait, MatchesOnlyTheMarkerAsTabled) {
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    const char* marker;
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

    EXPECT_EQ(c.found, WaitForMarker(*live.link, c.marker, false));
    if (c.found) {
      EXPECT_EQ(0u, ErrorLogCount());
    } else {
      ExpectOnlyMarkerWaitFailure();
    }
    EXPECT_EQ(c.leftover, Leftover(*live.link));
  }
}

// With the reader alive and reading nothing, a bounded wait on a stream that
// does not hold the marker runs to its limit.
TEST(MarkerWait, BoundedWaitFailsAtItsLimit) {
  LiveLink live;
  live.phone.Feed("RRDY!");
  ASSERT_TRUE(StartReader(*live.link));
  EXPECT_FALSE(WaitForMarker(*live.link, "RDY!", true));
  ExpectOnlyMarkerWaitFailure();
  EXPECT_EQ(0u, live.link->ring.Buffered());
}

// Every completed read, empty ones included, gives the wait a fresh limit; the
// whole wait lasts longer than one limit.
TEST(MarkerWait, EmptyReadsKeepABoundedWaitAlive) {
  LiveLink live;
  ASSERT_TRUE(StartReader(*live.link));
  std::thread phone([&] {
    live.phone.Feed("RD");
    for (int i = 0; i < 12; ++i) {
      Sleep(1000);
      live.phone.Feed("");
    }
    live.phone.Feed("Y!");
  });
  EXPECT_TRUE(WaitForMarker(*live.link, "RDY!", true));
  phone.join();
  EXPECT_EQ(0u, ErrorLogCount());
}

TEST(MarkerWait, BoundedWaitAfterTheReaderEndedFailsAtItsLimit) {
  LiveLink live;
  live.phone.FeedFailure();
  ASSERT_TRUE(StartReader(*live.link));
  ASSERT_TRUE(WaitForReaderEnd(*live.link));
  EXPECT_FALSE(WaitForMarker(*live.link, "NXT!", true));
  ExpectOnlyMarkerWaitFailure();
}

// The unbounded wait must not sleep for good once nothing can wake it.
TEST(MarkerWait, UnboundedWaitEndsWithTheReader) {
  {
    SCOPED_TRACE("the reader's last wake-up was taken by someone else");
    LiveLink live;
    live.phone.FeedFailure();
    ASSERT_TRUE(StartReader(*live.link));
    ASSERT_TRUE(WaitForReaderEnd(*live.link));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(live.link->dataEvent, 0));
    EXPECT_FALSE(WaitForMarker(*live.link, "CFN!", false));
    ExpectOnlyMarkerWaitFailure();
  }
  {
    SCOPED_TRACE("the reader ends while the wait sleeps");
    LiveLink live;
    live.phone.Feed("CF");
    ASSERT_TRUE(StartReader(*live.link));
    std::thread phone([&] {
      live.phone.WaitForReadCalls(2);
      Sleep(200);
      live.phone.FeedFailure();
    });
    EXPECT_FALSE(WaitForMarker(*live.link, "CFN!", false));
    phone.join();
    ExpectOnlyMarkerWaitFailure();
  }
  {
    SCOPED_TRACE("bytes stored before the reader ended are still matched");
    LiveLink live;
    live.phone.Feed(Bytes({'C', 'F', 'N', '!', 1, 0, 0, 0}));
    live.phone.FeedFailure();
    ASSERT_TRUE(StartReader(*live.link));
    ASSERT_TRUE(WaitForReaderEnd(*live.link));
    EXPECT_TRUE(WaitForMarker(*live.link, "CFN!", false));
    uint32_t status = 0;
    EXPECT_TRUE(ReadStatusWord(*live.link, status));
    EXPECT_EQ(1u, status);
    EXPECT_EQ(0u, ErrorLogCount());
  }
}

TEST(StatusWord, IsLittleEndianAndFollowsItsMarkerWithoutWaiting) {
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
    ASSERT_TRUE(WaitForMarker(*live.link, "EBK!", true));
    uint32_t value = 0;
    EXPECT_TRUE(ReadStatusWord(*live.link, value));
    EXPECT_EQ(c.value, value);
    EXPECT_EQ("PFM!", Leftover(*live.link));
  }
  EXPECT_EQ(0u, ErrorLogCount());
}

TEST(StatusWord, ArrivesOneByteAtATime) {
  LiveLink live;
  ASSERT_TRUE(StartReader(*live.link));
  std::thread phone([&] {
    for (uint8_t byte : {0x78, 0x56, 0x34, 0x12}) {
      Sleep(20);
      live.phone.Feed("");
      Sleep(20);
      live.phone.Feed(std::string(1, static_cast<char>(byte)));
    }
  });
  uint32_t value = 0;
  EXPECT_TRUE(ReadStatusWord(*live.link, value));
  phone.join();
  EXPECT_EQ(0x12345678u, value);
  EXPECT_EQ(0u, ErrorLogCount());
}

TEST(StatusWord, TimeoutLeavesThePartialWordInTheRing) {
  LiveLink live;
  live.phone.Feed(Bytes({0x02, 0x01}));
  ASSERT_TRUE(StartReader(*live.link));
  ASSERT_TRUE(live.phone.WaitForReadCalls(2));
  uint32_t value = 0xDEAD;
  EXPECT_FALSE(ReadStatusWord(*live.link, value));
  EXPECT_EQ(0xDEADu, value);
  EXPECT_EQ(2u, live.link->ring.Buffered());
  EXPECT_EQ(0u, ErrorLogCount());

  // The two bytes kept are the start of the next word.
  live.phone.Feed(Bytes({0x00, 0x00}));
  EXPECT_TRUE(ReadStatusWord(*live.link, value));
  EXPECT_EQ(0x0102u, value);
}

// Whatever a read delivers, the waiter is woken; bytes that do not fit are
// dropped and the ring keeps its order.
TEST(Reader, StoresWhatFitsAndSignalsEveryRead) {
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
    WaitForSingleObject(link.dataEvent, 0);  // take an earlier wake-up
    live.phone.Feed(step.bytes);
    reads += step.bytes.empty() ? 1 : static_cast<uint32_t>((step.bytes.size() + 8191) / 8192);
    ASSERT_TRUE(live.phone.WaitForReadCalls(reads));
    EXPECT_EQ(step.bufferedAfter, link.ring.Buffered());
    EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(link.dataEvent, 0));
  }
  EXPECT_TRUE(Leftover(link) == stream);
  EXPECT_FALSE(link.readerEnded.load());
  EXPECT_EQ(0u, ErrorLogCount());
}

TEST(Reader, EndsSilentlyOnAFailedRead) {
  LiveLink live;
  live.phone.Feed("RDY");
  live.phone.FeedFailure();
  live.phone.Feed("never read");
  ASSERT_TRUE(StartReader(*live.link));
  ASSERT_TRUE(WaitForReaderEnd(*live.link));
  // It parks instead of exiting, so that a later stop never meets it mid-exit.
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(live.link->readerThread, 100));
  EXPECT_EQ(2u, live.phone.ReadCalls());
  EXPECT_EQ("RDY", Leftover(*live.link));
  EXPECT_EQ(0u, ErrorLogCount());
}

// The reader is never terminated (a thread ended inside a system call can
// leave a lock of the system held); once stopped it touches neither the ring
// nor the event, and the read it was waiting in is its last.
TEST(Reader, StoppedReaderKeepsOffTheLink) {
  LiveLink live;
  ASSERT_TRUE(StartReader(*live.link));
  ASSERT_TRUE(live.phone.WaitForReadCalls(1));
  StopReader(*live.link);
  EXPECT_EQ(nullptr, live.link->readerThread);
  EXPECT_EQ(nullptr, live.link->dataEvent);

  live.phone.Feed("RDY!");
  for (int i = 0; i < 1000 && live.link->readerState.load() != READER_PARKED; ++i) Sleep(10);
  EXPECT_EQ(static_cast<uint32_t>(READER_PARKED), live.link->readerState.load());
  EXPECT_EQ(0u, live.link->ring.Buffered());
  Sleep(100);
  EXPECT_EQ(1u, live.phone.ReadCalls());
  void* probe = malloc(64);
  EXPECT_NE(nullptr, probe);
  free(probe);

  // A link whose reader never started is left as it is.
  LiveLink idle;
  StopReader(*idle.link);
  EXPECT_EQ(nullptr, idle.link->dataEvent);
}

// A reader that ended on its own is stopped where it parked, and its buffer
// goes back to the heap; the heap stays usable afterwards.
TEST(Reader, StopAfterTheReaderEndedByItself) {
  LiveLink live;
  live.phone.FeedFailure();
  ASSERT_TRUE(StartReader(*live.link));
  ASSERT_TRUE(WaitForReaderEnd(*live.link));
  EXPECT_NE(nullptr, live.link->chunkBuffer);
  StopReader(*live.link);
  EXPECT_EQ(nullptr, live.link->readerThread);
  EXPECT_EQ(nullptr, live.link->dataEvent);
  EXPECT_EQ(nullptr, live.link->chunkBuffer);
  void* probe = malloc(64);
  EXPECT_NE(nullptr, probe);
  free(probe);
}

TEST(Send, BytesGoOutAsOneWrite) {
  LiveLink live;
  EXPECT_TRUE(SendBytes(*live.link, "PRT!", 4));
  EXPECT_TRUE(SendBytes(*live.link, "S", 1));
  const std::vector<uint8_t> block = PatternBytes(460);
  EXPECT_TRUE(SendBytes(*live.link, block.data(), 460));
  EXPECT_EQ((std::vector<std::string>{"PRT!", "S", std::string(block.begin(), block.end())}),
            live.phone.Writes());

  live.phone.failingWrite = 4;
  EXPECT_FALSE(SendBytes(*live.link, "BLK!", 4));
  EXPECT_EQ(0u, ErrorLogCount());
}

TEST(Send, TransferBufferLeavesIn8192BytePieces) {
  std::vector<uint8_t> buffer = PatternBytes(TRANSFER_BUFFER_SIZE);
  TransferBuffer = buffer.data();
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
    EXPECT_EQ(c.result, SendTransferBuffer(*live.link, c.length));
    const std::vector<std::string> writes = live.phone.Writes();
    ASSERT_EQ(c.pieces.size(), writes.size());
    uint32_t offset = 0;
    for (size_t i = 0; i < writes.size(); ++i) {
      ASSERT_EQ(c.pieces[i], writes[i].size());
      EXPECT_EQ(0, memcmp(buffer.data() + offset, writes[i].data(), c.pieces[i])) << "piece " << i;
      offset += c.pieces[i];
    }
  }
  TransferBuffer = nullptr;
  EXPECT_EQ(0u, ErrorLogCount());
}

}  // namespace
