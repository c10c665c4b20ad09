/*
 * Appends entries to a record file on disk and reads them back as JSON, then drives the failures
 * of opening and of writing. Entry supplies the same values with a serial of the test's choice. A
 * StationRecord is opened before entries are added, and both calls tell of a failure by returning
 * false and filling problem.
 */
#include "cli/station_record.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/support/scratch_folder.h"

namespace {

// cause and flashCfgSha256 keep their defaults, which the first test expects to come out as null.
StationEntry Entry(const std::string& serial) {
  StationEntry entry;
  entry.time = "2027-01-02T16:00:00Z";
  entry.device = "/dev/ttyACM0";
  entry.usbId = "1234:abcd";
  entry.serial = serial;
  entry.result = "flashed";
  entry.bytes = 600000;
  entry.elapsedMs = 4200;
  entry.package = "/srv/kestrel";
  return entry;
}

TEST(StationRecord, AppendsOneJsonLinePerPhoneToWhatIsThere) {
  const std::filesystem::path folder = MakeScratchFolder("orlix-record");
  const std::string path = (folder / "record.jsonl").string();
  // The temporary stream closes at the end of this statement, so the line is on disk before Open
  // and must still be there afterwards.
  std::ofstream(path) << "{\"earlier\":true}\n";
  std::vector<nlohmann::json> lines;
  {
    StationRecord record;
    std::string problem;
    ASSERT_TRUE(record.Open(path, problem)) << problem;
    ASSERT_TRUE(record.Add(Entry("KESTREL01"), problem)) << problem;
    ASSERT_TRUE(record.Add(Entry(""), problem)) << problem;
    // In the file as Add returns, before the record is closed.
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) lines.push_back(nlohmann::json::parse(line));
  }
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1]["serial"], "KESTREL01");
  EXPECT_EQ(lines[1]["bytes"], 600000);
  EXPECT_TRUE(lines[1]["cause"].is_null());
  // An empty serial is written as null, not as an empty string.
  EXPECT_TRUE(lines[2]["serial"].is_null());
  EXPECT_TRUE(lines[2]["flashCfgSha256"].is_null());
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

#ifndef _WIN32
TEST(StationRecord, AFullDiskIsSaidWithTheSystemsWordsAndEveryLaterLineFails) {
  StationRecord record;
  std::string problem;
  // Linux lets /dev/full be opened and fails each write with ENOSPC; Add can only report that if
  // it pushes the line out before it returns.
  ASSERT_TRUE(record.Open("/dev/full", problem)) << problem;
  EXPECT_FALSE(record.Add(Entry("KESTREL01"), problem));
  EXPECT_EQ(problem, "the record /dev/full cannot be written: No space left on device");
  EXPECT_FALSE(record.Add(Entry("KESTREL02"), problem));
  EXPECT_NE(problem.find("/dev/full"), std::string::npos);
}
#endif

TEST(StationRecord, AFileThatCannotBeOpenedIsSaidWithItsPath) {
  StationRecord record;
  std::string problem;
  EXPECT_FALSE(record.Open("/no/such/folder/record.jsonl", problem));
  // Only the start is compared, as the system's own words follow the colon.
  EXPECT_EQ(problem.find("the record /no/such/folder/record.jsonl cannot be opened: "), 0u);
}

}  // namespace
