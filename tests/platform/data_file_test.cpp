// The system's data file reader against real files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/pattern_bytes.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/system_services.h"

namespace {

namespace fs = std::filesystem;

// Widens each byte of the path to one unit. Without the unsigned cast, a byte such as 0xC3 could
// sign-extend to 0xFFC3 where char is signed.
std::u16string PathUnits(const fs::path& path) {
  std::u16string units;
  for (char c : path.string()) units.push_back(static_cast<unsigned char>(c));
  return units;
}

class DataFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = MakeScratchFolder("orlix-data");
    ASSERT_FALSE(folder.empty());
  }
  void TearDown() override {
    // Closed before the folder goes, since a test may end with the file open and Windows can
    // refuse to delete an open file.
    file.Close();
    std::error_code ignored;
    // The error_code overload keeps a failed cleanup from throwing.
    fs::remove_all(folder, ignored);
  }

  fs::path folder;
  SystemDataFile file;
};

TEST_F(DataFileTest, ReadsExactlyWhatItIsAskedFor) {
  const std::vector<uint8_t> bytes = PatternBytes(100000, 1);
  ASSERT_TRUE(WriteFileBytes(folder / "image.img", bytes));
  ASSERT_TRUE(file.Open(PathUnits(folder / "image.img").c_str()));
  uint64_t size = 0;
  ASSERT_TRUE(file.Size(size));
  EXPECT_EQ(100000u, size);
  std::vector<uint8_t> block(60000);
  // Takes 60000 of the 100000 bytes, so 40000 are left for the second read.
  ASSERT_TRUE(file.Read(block.data(), 60000));
  EXPECT_TRUE(std::equal(block.begin(), block.end(), bytes.begin()));
  // The rest is shorter than asked for: a failure, never a part block.
  EXPECT_FALSE(file.Read(block.data(), 60000));
  file.Close();
  // A repeated Close must do no harm; TearDown adds a third.
  file.Close();
}

TEST_F(DataFileTest, OpensBesideOtherReadersButNotWhatIsMissing) {
  EXPECT_FALSE(file.Open(PathUnits(folder / "missing.img").c_str()));
  ASSERT_TRUE(WriteFileBytes(folder / "shared.img", PatternBytes(10)));
  // Stays open to the end of the test, so the Open below meets a file already in use.
  std::ifstream other(folder / "shared.img", std::ios::binary);
  ASSERT_TRUE(other.is_open());
  EXPECT_TRUE(file.Open(PathUnits(folder / "shared.img").c_str()));
}

// The full 64-bit size: a file of 4 GiB and more does not look small.
TEST_F(DataFileTest, SizeOfAFileOfFourGibAndMore) {
  const fs::path path = folder / "sparse.img";
  ASSERT_TRUE(WriteFileBytes(path, PatternBytes(10)));
  std::error_code error;
  // Grows the 10-byte file to 4 GiB + 10. Cut to 32 bits, that size would read as 10.
  fs::resize_file(path, 0x100000000ull + 10, error);
  if (error) GTEST_SKIP() << "no sparse file of 4 GiB here: " << error.message();
  ASSERT_TRUE(file.Open(PathUnits(path).c_str()));
  uint64_t size = 0;
  ASSERT_TRUE(file.Size(size));
  EXPECT_EQ(0x100000000ull + 10, size);
}

// A kernel attribute file reports a size larger than what a read delivers.
TEST_F(DataFileTest, ShortReadIsAFailure) {
#ifdef _WIN32
  // Wine usually maps drive Z: to the Unix root; where the path does not open, the test is
  // skipped.
  const char16_t* shortFile = u"Z:\\sys\\devices\\system\\cpu\\online";
#else
  const char16_t* shortFile = u"/sys/devices/system/cpu/online";
#endif
  if (!file.Open(shortFile)) GTEST_SKIP() << "no file that reads shorter than its size";
  // Must be larger than the file's text: a list such as "0-7" with its line end is 4 bytes, far
  // short of 100.
  uint8_t block[100];
  EXPECT_FALSE(file.Read(block, sizeof block));
}

}  // namespace
