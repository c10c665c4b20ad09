// The worker's log lines: the front end that writes each reported step before
// it goes on to the pages, and the boot tool's runs.
#include "ui/logged_front_end.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "engine/layout_report.h"
#include "tests/support/scratch_folder.h"
#include "ui/logged_boot_tool.h"

namespace {

// The pages' side: what reached it, in order, with what the log held then.
class RecordingFrontEnd final : public FrontEnd {
 public:
  explicit RecordingFrontEnd(const InstallLog& log) : log_(log) {}
  void LayoutLoaded(bool success) override { Seen("layout loaded", success); }
  void Connected(bool success) override { Seen("connected", success); }
  void Finished(bool success) override { Seen("finished", success); }
  // The three answers are fixed and not all equal, so a wrapper that gives one constant answer
  // instead of asking the pages fails the test.
  bool WaitForConnectStage() override { return true; }
  bool WaitForProgressStage() override { return false; }
  bool Cancelled() override { return true; }
  void TransportOpened(uint32_t tries) override {
    calls.push_back("opened " + std::to_string(tries));
  }
  void BlockSent(const BlockProgress& p) override {
    calls.push_back("block " + std::to_string(p.blockBytes));
  }
  void PartitionSent(uint32_t partition) override {
    calls.push_back("partition " + std::to_string(partition));
  }

  std::vector<std::string> calls;
  std::vector<uintmax_t> logSizes;  // at each of the three reports

 private:
  // The file is measured while the report is still being delivered, so the size covers just what
  // was written before the call was passed on.
  void Seen(const char* what, bool success) {
    calls.push_back(std::string(what) + (success ? " 1" : " 0"));
    logSizes.push_back(std::filesystem::file_size(std::filesystem::path(log_.Path())));
  }
  const InstallLog& log_;
};

// The log's entries without their time stamps; further lines as they stand.
std::vector<std::string> Entries(const InstallLog& log) {
  std::vector<uint8_t> bytes;
  ReadFileBytes(std::filesystem::path(log.Path()), bytes);
  const std::string text(bytes.begin(), bytes.end());
  // The two spaces after the milliseconds count as part of the stamp. Lines that start with an
  // indent do not match and keep it.
  const std::regex stamp(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}  )");
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find("\r\n", start);
    // A last line without its line end is still returned. After a final line end, start equals the
    // text size, so no empty entry is added.
    if (end == std::string::npos) end = text.size();
    lines.push_back(std::regex_replace(text.substr(start, end - start), stamp, ""));
    start = end + 2;
  }
  return lines;
}

// The first partition's 540772 bytes are the sum of the two blocks the tests report, 540672 and
// 100. The second keeps a dataLength of 0 from the zeroed table.
PartitionTable TwoPartitions() {
  PartitionTable table = {};
  table.count = 2;
  strcpy(table.entries[0].name, "boot");
  table.entries[0].size = 1048576;
  table.entries[0].type = PARTITION_TYPE_RAW;
  table.entries[0].dataLength = 540772;
  strcpy(table.entries[1].name, "cache");
  table.entries[1].size = 1048576;
  table.entries[1].type = PARTITION_TYPE_RAW;
  return table;
}

class LoggedFrontEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = MakeScratchFolder("logged-front-end");
    ASSERT_FALSE(folder_.empty());
    GetCurrentDirectoryW(MAX_PATH, previous_);
    ASSERT_TRUE(SetCurrentDirectoryW(folder_.c_str()));
    // Open takes no path, so the directory is changed first: a log placed in the current directory
    // then lands in the scratch folder.
    ASSERT_TRUE(log_.Open());
  }
  void TearDown() override {
    // Windows does not delete a folder that is the process's current directory, so the log is
    // closed and the old directory restored before the removal.
    log_.Close();
    SetCurrentDirectoryW(previous_);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::filesystem::path folder_;
  wchar_t previous_[MAX_PATH] = {};
  // Members are built in this order and destroyed in reverse: the log, table and diagnostics exist
  // before the front end that is handed them, and outlive it.
  InstallLog log_;
  PartitionTable table_ = TwoPartitions();
  LayoutDiagnostics diagnostics_ = {};
  Win32TransportChoice transports_;
  RecordingFrontEnd pages_{log_};
  LoggedFrontEnd frontEnd_{pages_, log_, table_, diagnostics_, transports_};
};

TEST_F(LoggedFrontEndTest, ASuccessfulInstallationStepByStep) {
  frontEnd_.LayoutLoaded(true);
  frontEnd_.TransportOpened(3);
  frontEnd_.Connected(true);
  // The two blocks add up to the partition's line: 300 + 20 ms give 0.320 s, and 540772 bytes in
  // that time are about 1.69 million bytes a second, shown as 1.7 MB/s with a decimal megabyte.
  frontEnd_.BlockSent(BlockProgress{0, 540672, true, 300, 540672, 540772});
  frontEnd_.BlockSent(BlockProgress{0, 100, false, 20, 540772, 540772});
  frontEnd_.PartitionSent(0);
  // No block was reported for this partition, so its line must say so instead of giving a time and
  // a rate.
  frontEnd_.PartitionSent(1);
  frontEnd_.Finished(true);
  // The table as orlix-check prints it, each line indented.
  std::vector<std::string> expected = {"partition table:"};
  const std::string table = LayoutTableText(table_);
  for (size_t start = 0; start < table.size();) {
    const size_t end = table.find('\n', start);
    const std::string line = table.substr(start, end - start);
    // Empty lines get no indent, so the log has no lines made of spaces alone.
    expected.push_back(line.empty() ? line : "    " + line);
    start = end + 1;
  }
  // The expected text comes from LayoutTableText itself, so this fixed line makes sure that the
  // table was accepted and not merely printed the same way twice.
  ASSERT_EQ(expected[1], "    accepted: 2 partitions");
  expected.insert(expected.end(),
                  {
                      // No transport was made here, so it has no name.
                      "device: unnamed (WinUSB), opened at try 3",
                      "connected: the boot loader answered",
                      "partition 0 boot: 540772 bytes in 2 blocks, 0.320 s, 1.7 MB/s",
                      "partition 1 cache: no data",
                      "installation finished",
                  });
  EXPECT_EQ(Entries(log_), expected);
  const std::vector<std::string> calls = {"layout loaded 1", "opened 3",  "connected 1",
                                          "block 540672",    "block 100", "partition 0",
                                          "partition 1",     "finished 1"};
  EXPECT_EQ(pages_.calls, calls);
  // Each report reaches the pages after its line is in the log.
  ASSERT_EQ(pages_.logSizes.size(), 3u);
  EXPECT_LT(pages_.logSizes[0], pages_.logSizes[1]);
  EXPECT_LT(pages_.logSizes[1], pages_.logSizes[2]);
  // The stages and the exit flag are the pages' own answers.
  EXPECT_TRUE(frontEnd_.WaitForConnectStage());
  EXPECT_FALSE(frontEnd_.WaitForProgressStage());
  EXPECT_TRUE(frontEnd_.Cancelled());
}

TEST_F(LoggedFrontEndTest, AFailureIsLoggedOnceWithTheRejectedLayout) {
  struct Case {
    const char* name;
    bool layoutLoaded;
    std::vector<std::string> entries;
  };
  const Case cases[] = {
      {"flash.cfg rejected",
       false,
       {"layout rejected:", "    rejected: CONFIG: params are missing", "    line 2: system raw",
        "installation failed"}},
      {"a failure after the layout loaded", true, {"installation failed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(log_.Open());
    diagnostics_ = LayoutDiagnostics{};
    // Each case gets its own front end, so a failure already logged in the first case cannot
    // silence the second.
    LoggedFrontEnd frontEnd{pages_, log_, table_, diagnostics_, transports_};
    if (c.layoutLoaded) {
      frontEnd.LayoutLoaded(true);
    } else {
      // Filled in after the front end was built: the expected lines appear only if it reads
      // diagnostics_ at the time of the report, not at construction.
      diagnostics_.message = "CONFIG: params are missing";
      diagnostics_.physicalLine = 2;
      diagnostics_.piece = 1;
      strcpy(diagnostics_.text, "system raw");
      diagnostics_.textLength = 10;
    }
    // With 0 the whole log is compared, so the rejected case needs an empty log at its start. The
    // other case skips the table lines written by the successful load.
    const size_t before = c.layoutLoaded ? Entries(log_).size() : 0;
    // Three failing reports in a row may leave only one record. After a successful load, even the
    // late LayoutLoaded(false) must not add a rejected layout.
    frontEnd.Connected(false);
    frontEnd.Finished(false);
    frontEnd.LayoutLoaded(false);
    const std::vector<std::string> entries = Entries(log_);
    EXPECT_EQ(std::vector<std::string>(entries.begin() + before, entries.end()), c.entries);
  }
}

TEST(BootToolLog, EachRunWithItsExitCode) {
  struct Case {
    BootToolCommand command;
    bool ran;
    DWORD exitCode;
    const wchar_t* directory;
    const char* text;
  };
  // The exit code appears only for a run that started, the folder only for one that did not. A
  // small code is given in decimal alone, while 0xC0000005 is also given in hex. The folder is
  // written as UTF-8, so U+00E9 becomes the bytes C3 A9, and an empty folder has its own wording.
  const Case cases[] = {
      {BOOT_TOOL_ENTER_BOOTLOADER, true, 0, L"C:\\pkg",
       "boot tool: rapitool.exe enterbootloader, exit code 0"},
      {BOOT_TOOL_DISABLE, true, 3, L"C:\\pkg", "boot tool: rapitool.exe disable, exit code 3"},
      {BOOT_TOOL_ENABLE, true, 0xC0000005, L"C:\\pkg",
       "boot tool: rapitool.exe enable, exit code 3221225477 (0xC0000005)"},
      {BOOT_TOOL_ENTER_BOOTLOADER, false, 0, L"C:\\caf\u00E9",
       "boot tool: rapitool.exe enterbootloader could not be started from C:\\caf\xC3\xA9"},
      {BOOT_TOOL_DISABLE, false, 0, L"",
       "boot tool: rapitool.exe disable could not be started: the program's folder is unknown"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BootToolLogText(c.command, c.ran, c.exitCode, c.directory), c.text);
  }
}

// The launcher itself, with no tool where it looks: the run is refused and
// logged as such.
TEST_F(LoggedFrontEndTest, ABootToolThatCannotStartIsLogged) {
  const std::wstring empty = folder_.wstring();
  // The size passed counts the terminating null as well, hence the + 1.
  RapiToolLauncher launcher{empty.c_str(), static_cast<uint32_t>(empty.size() + 1)};
  LoggedBootTool tool{launcher, log_, empty.c_str()};
  EXPECT_FALSE(tool.Run(BOOT_TOOL_ENABLE));
  const std::vector<std::string> entries = Entries(log_);
  ASSERT_EQ(entries.size(), 1u);
  // Only the start is compared, as the scratch folder's path that follows differs between
  // machines; rfind with position 0 matches at the beginning or not at all.
  EXPECT_EQ(entries[0].rfind("boot tool: rapitool.exe enable could not be started from ", 0), 0u)
      << entries[0];
}

}  // namespace
