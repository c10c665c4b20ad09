// The example package: seven lines of flash.cfg and two image files.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/checksum.h"
#include "engine/layout_block.h"
#include "engine/layout_parser.h"
#include "tests/support/error_log_reading.h"
#include "tests/support/fake_layout_files.h"

namespace {

const char EXAMPLE_CONFIG[] =
    "; example layout\n"
    "misc raw 1m\n"
    "boot raw|boot 5m boot.img ; kernel\n"
    "system ya|RO filesize+16m system.img\n"
    "\n"
    "cache ya 2560b\n"
    "data ya|asize allsize\n";

// Loads the example afresh for each test. A fatal failure in SetUp keeps the test body from
// running on a table that was never filled.
class WorkedExample : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearErrorLog(log);
    files.config = EXAMPLE_CONFIG;
    files.AddFile("boot.img", 2345678);
    files.AddFile("system.img", 150000000);
    ASSERT_TRUE(LoadPartitionLayoutFrom(files, table, log, nullptr));
  }

  FakeLayoutFiles files;
  ErrorLog log{};
  PartitionTable table{};
};

// The system size is 150000000 + 16 * 1048576 = 166777216, the cache size 2560 * 131072 =
// 335544320, and data, being asize, stays 0. The comment line and the blank line make no entry.
TEST_F(WorkedExample, LoadsFiveEntries) {
  struct Expected {
    const char* name;
    uint32_t size;
    PartitionFlags flags;
    PartitionType type;
    uint32_t dataLength;
    const char16_t* dataFile;
  } expected[] = {
      {"misc", 1048576, 0x01, 0x53, 0, u""},
      {"boot", 5242880, 0x81, 0x53, 2345678, u"boot.img"},
      {"system", 166777216, 0x09, 0x50, 150000000, u"system.img"},
      {"cache", 335544320, 0x01, 0x50, 0, u""},
      {"data", 0, 0x11, 0x50, 0, u""},
  };
  ASSERT_EQ(5u, table.count);
  EXPECT_EQ(0u, log.count);
  EXPECT_EQ(1, files.opens);
  EXPECT_EQ(1, files.closes);
  for (uint32_t i = 0; i < 5; ++i) {
    const PartitionEntry& entry = table.entries[i];
    SCOPED_TRACE(expected[i].name);
    // The whole field is compared, so a nonzero byte after the name fails too.
    char name[PARTITION_NAME_SIZE] = {};
    strcpy(name, expected[i].name);
    EXPECT_EQ(0, memcmp(name, entry.name, sizeof name)) << "name NUL-padded";
    EXPECT_EQ(expected[i].size, entry.size);
    EXPECT_EQ(expected[i].flags, entry.flags);
    EXPECT_EQ(expected[i].type, entry.type);
    EXPECT_EQ(expected[i].dataLength, entry.dataLength);
    Utf16 path[DATA_FILE_PATH_UNITS] = {};
    std::u16string file = expected[i].dataFile;
    std::copy(file.begin(), file.end(), path);
    EXPECT_EQ(0, memcmp(path, entry.dataFile, sizeof path)) << "path zero-padded";
  }
}

TEST_F(WorkedExample, BuildsTheBlockByteForByte) {
  // A head of 12 bytes and 16 slots of 28 make 460. A slot is 16 bytes of name, then size and data
  // length in little-endian order, flags, type and two zero bytes: 2345678 is 0x0023CACE, stored
  // as CE CA 23 00.
  std::vector<uint8_t> expected(460, 0);
  const uint8_t head[] = {0x22, 0xD6, 0xEF, 0x56, 5, 0, 0, 0, 5, 0, 0, 0};
  memcpy(expected.data(), head, sizeof head);
  struct Slot {
    const char* name;
    uint8_t fields[12];
  } slots[] = {
      {"misc", {0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x53, 0, 0}},
      {"boot", {0x00, 0x00, 0x50, 0x00, 0xCE, 0xCA, 0x23, 0x00, 0x81, 0x53, 0, 0}},
      {"system", {0x80, 0xD1, 0xF0, 0x09, 0x80, 0xD1, 0xF0, 0x08, 0x09, 0x50, 0, 0}},
      {"cache", {0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x00, 0x01, 0x50, 0, 0}},
      {"data", {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x11, 0x50, 0, 0}},
  };
  for (uint32_t i = 0; i < 5; ++i) {
    uint8_t* slot = expected.data() + 12 + 28 * i;
    memcpy(slot, slots[i].name, strlen(slots[i].name));
    memcpy(slot + 16, slots[i].fields, sizeof slots[i].fields);
  }

  LayoutBlock block;
  // The nonzero fill exposes bytes the builder leaves unwritten, as in the 11 unused slots, where
  // zeros are expected.
  memset(&block, 0xAA, sizeof block);
  BuildLayoutBlock(table, block);
  std::vector<uint8_t> actual(460);
  memcpy(actual.data(), &block, sizeof block);
  EXPECT_EQ(expected, actual);
  // The checksum covers the 448 bytes of slots and not the head, where it is stored as 22 D6 EF
  // 56.
  EXPECT_EQ(0x56EFD622u, Checksum32(expected.data() + 12, 448));
}

}  // namespace
