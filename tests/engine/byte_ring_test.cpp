#include "engine/byte_ring.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tests/support/pattern_bytes.h"

namespace {

class ByteRingTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ring.Allocate()); }

  // Moves both positions to offset by passing bytes through.
  void AdvanceTo(uint32_t offset) {
    // Needs an empty ring with both positions at 0, and an offset of at most BYTE_RING_SIZE - 1,
    // since Put accepts no more at once.
    std::vector<uint8_t> scratch(offset);
    ASSERT_EQ(offset, ring.Put(scratch.data(), offset));
    ASSERT_EQ(offset, ring.Take(scratch.data(), offset));
  }

  ByteRing ring;
};

TEST_F(ByteRingTest, HoldsOneByteLessThanItsSize) {
  EXPECT_EQ(0u, ring.Buffered());
  const std::vector<uint8_t> bytes = PatternBytes(BYTE_RING_SIZE, 1);
  EXPECT_EQ(BYTE_RING_SIZE - 1, ring.Put(bytes.data(), BYTE_RING_SIZE));
  EXPECT_EQ(BYTE_RING_SIZE - 1, ring.Buffered());
  EXPECT_EQ(0u, ring.Put(bytes.data(), 8192));
  EXPECT_EQ(BYTE_RING_SIZE - 1, ring.Buffered());

  // One byte out makes room for exactly one byte in.
  uint8_t first = 0;
  ASSERT_EQ(1u, ring.Take(&first, 1));
  EXPECT_EQ(bytes[0], first);
  const uint8_t late[2] = {0xA5, 0x5A};
  EXPECT_EQ(1u, ring.Put(late, 2));

  std::vector<uint8_t> out(BYTE_RING_SIZE);
  ASSERT_EQ(BYTE_RING_SIZE - 1, ring.Take(out.data(), BYTE_RING_SIZE));
  // Put dropped the last pattern byte and the single Take removed the first, so bytes[1] to
  // bytes[BYTE_RING_SIZE - 2] remain, followed by 0xA5 as the final byte.
  EXPECT_TRUE(std::equal(bytes.begin() + 1, bytes.end() - 1, out.begin()));
  EXPECT_EQ(0xA5, out[BYTE_RING_SIZE - 2]);
  EXPECT_EQ(0u, ring.Buffered());
  EXPECT_EQ(ring.readPosition.load(), ring.writePosition.load());
}

TEST_F(ByteRingTest, KeepsOrderAcrossTheEndOfTheStorage) {
  struct Case {
    uint32_t start;
    uint32_t count;
    uint32_t takePiece;
  };
  // Starting in the last slot with 2 bytes puts one there and one in slot 0, leaving writePosition
  // at 1. The case of 8192 ends exactly at the edge and must wrap to 0.
  const Case cases[] = {
      {0, BYTE_RING_SIZE - 1, 8192},
      {BYTE_RING_SIZE - 1, 2, 1},
      {BYTE_RING_SIZE - 1, BYTE_RING_SIZE - 1, 100000},
      {BYTE_RING_SIZE - 300, 1000, 7},
      {BYTE_RING_SIZE - 8192, 8192, 8192},
      {BYTE_RING_SIZE / 2, BYTE_RING_SIZE - 1, 8192},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "start " << c.start << " count " << c.count);
    // The old storage must be freed before Allocate replaces the pointer. The positions return to
    // 0 because AdvanceTo counts from there.
    delete[] ring.storage;
    ring.storage = nullptr;
    ring.writePosition = 0;
    ring.readPosition = 0;
    ASSERT_TRUE(ring.Allocate());
    AdvanceTo(c.start);

    const std::vector<uint8_t> bytes = PatternBytes(c.count, c.start);
    ASSERT_EQ(c.count, ring.Put(bytes.data(), c.count));
    EXPECT_EQ(c.count, ring.Buffered());
    EXPECT_EQ((c.start + c.count) % BYTE_RING_SIZE, ring.writePosition.load());

    std::vector<uint8_t> out;
    std::vector<uint8_t> piece(c.takePiece);
    while (uint32_t taken = ring.Take(piece.data(), c.takePiece)) {
      // The last piece can be short: 1000 bytes in sevens end with 6, so only the taken bytes are
      // appended.
      out.insert(out.end(), piece.begin(), piece.begin() + taken);
    }
    EXPECT_EQ(bytes, out);
    EXPECT_EQ(0u, ring.Buffered());
  }
}

TEST_F(ByteRingTest, TakesNoMoreThanIsBuffered) {
  uint8_t out[16];
  // The filler reveals any write beyond the count that Take returns.
  std::fill(std::begin(out), std::end(out), 0xEE);
  EXPECT_EQ(0u, ring.Take(out, sizeof out));
  EXPECT_EQ(0xEE, out[0]);

  const uint8_t bytes[3] = {1, 2, 3};
  ring.Put(bytes, 3);
  EXPECT_EQ(3u, ring.Take(out, sizeof out));
  EXPECT_EQ(3, out[2]);
  EXPECT_EQ(0xEE, out[3]);
  EXPECT_EQ(0u, ring.Put(nullptr, 0));
  EXPECT_EQ(0u, ring.Take(nullptr, 0));
}

// One producer and one consumer without a lock: every byte arrives once and in
// order while the positions chase each other round the ring many times.
TEST_F(ByteRingTest, OneProducerOneConsumerKeepTheStreamIntact) {
  constexpr uint32_t TOTAL = 8 * BYTE_RING_SIZE + 12345;
  const std::vector<uint8_t> stream = PatternBytes(TOTAL, 7);
  std::vector<uint8_t> received;
  received.reserve(TOTAL);

  std::thread producer([&] {
    const uint32_t pieces[] = {1, 8192, 3, 70000, 8191, 511};
    uint32_t sent = 0;
    for (uint32_t i = 0; sent < TOTAL; ++i) {
      uint32_t n = pieces[i % 6];
      if (n > TOTAL - sent) n = TOTAL - sent;
      // Put may accept only part of a piece when the ring is nearly full, so sent grows by its
      // result and the next piece starts at the first byte not yet stored.
      sent += ring.Put(stream.data() + sent, n);
      if (sent < TOTAL) std::this_thread::yield();
    }
  });
  std::vector<uint8_t> piece(5000);
  while (received.size() < TOTAL) {
    // The request runs from 1 to 5000, so it fits piece and is never zero; a result of 0 therefore
    // means the ring was empty.
    const uint32_t taken = ring.Take(piece.data(), 1 + received.size() % 5000);
    received.insert(received.end(), piece.begin(), piece.begin() + taken);
    if (taken == 0) std::this_thread::yield();
  }
  producer.join();
  EXPECT_TRUE(received == stream);
  EXPECT_EQ(0u, ring.Buffered());
}

}  // namespace
