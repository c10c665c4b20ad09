#include "engine/checksum.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

TEST(Checksum32, CheckValues) {
  // Zero bytes of whatever length give 0 here, because the remainder starts at 0 and is not
  // inverted at the end. The common CRC-32 with inversion gives other values.
  struct Case {
    std::string data;
    uint32_t expected;
  } cases[] = {
      {"123456789", 0x2DFD2D88u}, {"abc", 0xCA6598D0u},       {"", 0},
      {std::string(1, '\0'), 0},  {std::string(17, '\0'), 0}, {std::string(540672, '\0'), 0},
  };
  for (const Case& c : cases) {
    uint32_t length = static_cast<uint32_t>(c.data.size());
    EXPECT_EQ(c.expected, Checksum32(c.data.data(), length)) << "length " << length;
    EXPECT_EQ(c.expected, Checksum32Bytewise(c.data.data(), length)) << "length " << length;
  }
}

TEST(Checksum32, ByteTableIsTheReflectedTable) {
  const uint32_t* table = Checksum32Table();
  EXPECT_EQ(0u, table[0]);
  EXPECT_EQ(0x77073096u, table[1]);
  EXPECT_EQ(0xEDB88320u, table[128]);
  EXPECT_EQ(0x2D02EF8Du, table[255]);
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    // For entry 128, seven shifts bring the set bit down to 1, and the eighth shifts it out and
    // leaves just 0xEDB88320.
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    ASSERT_EQ(c, table[i]) << "entry " << i;
  }
}

// The word-wise form must agree with the byte loop for every length and every
// alignment of the start, including the tails shorter than one step.
TEST(Checksum32, WordwiseEqualsBytewise) {
  // The fixed seed repeats the same data and lengths in each run, so a failure can be reproduced.
  std::mt19937 random(20240611);
  std::vector<uint8_t> data(600000);
  for (uint8_t& b : data) b = static_cast<uint8_t>(random());
  for (uint32_t offset = 0; offset < 16; ++offset) {
    for (uint32_t length = 0; length <= 300; ++length) {
      ASSERT_EQ(Checksum32Bytewise(data.data() + offset, length),
                Checksum32(data.data() + offset, length))
          << "offset " << offset << " length " << length;
    }
  }
  // Long inputs take another path; every split of the lanes' remainder too.
  for (uint32_t length = 16300; length <= 16500; ++length) {
    ASSERT_EQ(Checksum32Bytewise(data.data() + 1, length), Checksum32(data.data() + 1, length))
        << "length " << length;
  }
  for (int round = 0; round < 200; ++round) {
    uint32_t offset = random() % 64;
    // Taking the remainder by what is left after offset keeps offset + length inside data.
    uint32_t length = random() % static_cast<uint32_t>(data.size() - offset);
    ASSERT_EQ(Checksum32Bytewise(data.data() + offset, length),
              Checksum32(data.data() + offset, length))
        << "offset " << offset << " length " << length;
  }
  uint32_t fullBlock = 540672;
  EXPECT_EQ(Checksum32Bytewise(data.data(), fullBlock), Checksum32(data.data(), fullBlock));
}

// Continued from the bytes before, short and long (lane) inputs alike give
// what the whole run gives.
TEST(Checksum32, ContinuedEqualsWhole) {
  std::mt19937 random(20270102);
  std::vector<uint8_t> data(100000);
  for (uint8_t& b : data) b = static_cast<uint8_t>(random());
  for (uint32_t length : {0u, 1u, 15u, 16u, 17u, 300u, 16384u, 16500u, 100000u}) {
    const uint32_t whole = Checksum32Bytewise(data.data(), length);
    for (uint32_t split : {0u, 1u, 7u, length / 3, length / 2, length}) {
      if (split > length) continue;
      ASSERT_EQ(whole,
                Checksum32From(Checksum32(data.data(), split), data.data() + split, length - split))
          << "length " << length << " split " << split;
    }
  }
}

}  // namespace
