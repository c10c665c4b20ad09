// The installation's log lines: the front end that writes each reported step
// before it goes on to the front end inside, and the boot tool's runs.
#include "engine/logged_front_end.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/layout_report.h"
#include "engine/logged_boot_tool.h"
#include "tests/support/error_log_reading.h"

namespace {

// The entries as written, each split into its lines.
class MemoryLog final : public InstallLog {
 public:
  // Splits at line feeds and indents every line but the first. A final line feed adds no line:
  // "a\nb\n" gives "a" and "    b". A blank line inside the text is kept as four spaces.
  void Write(const std::string& text) override {
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      lines.push_back((start == 0 ? "" : "    ") + text.substr(start, end - start));
      start = end + 1;
    }
    // The loop never runs for an empty text, so its single line is added here and the entry still
    // counts.
    if (text.empty()) lines.push_back("");
  }
  std::vector<std::string> lines;
};

// The inner side: what reached it, in order, with what the log held then.
class RecordingPages final : public FrontEnd {
 public:
  // Holds the log by reference, so each report sees the lines written up to that moment.
  explicit RecordingPages(const MemoryLog& log) : log_(log) {}
  void LayoutLoaded(bool success) override { Seen("layout loaded", success); }
  void Connected(bool success) override { Seen("connected", success); }
  void Finished(bool success) override { Seen("finished", success); }
  // The three answers are fixed and not all alike, so the test can tell that the outer front end
  // passes each one on instead of giving one of its own.
  bool WaitForConnectStage() override { return true; }
  bool WaitForProgressStage() override { return false; }
  bool Cancelled() override { return true; }
  void TransportOpened(uint32_t tries, const std::string& device) override {
    calls.push_back("opened " + std::to_string(tries) + " " + device);
  }
  void BlockSent(const BlockProgress& p) override {
    calls.push_back("block " + std::to_string(p.blockBytes));
  }
  void PartitionSent(uint32_t partition) override {
    calls.push_back("partition " + std::to_string(partition));
  }

  std::vector<std::string> calls;
  std::vector<size_t> logLines;  // at each of the three reports

 private:
  // Stores the log's line count at the moment of the call; a line written only after the inner
  // call would be missing from it.
  void Seen(const char* what, bool success) {
    calls.push_back(std::string(what) + (success ? " 1" : " 0"));
    logLines.push_back(log_.lines.size());
  }
  const MemoryLog& log_;
};

// The table starts zeroed, so "cache" keeps a data length of 0 and stands for a partition without
// data, while "boot" needs one full block and a rest of 100 bytes.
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
  void TearDown() override { ClearErrorLog(errors_); }

  // Members are constructed in this order, and the later ones take references to the earlier ones:
  // pages_ needs log_, and frontEnd_ needs all five before it.
  MemoryLog log_;
  ErrorLog errors_{};
  PartitionTable table_ = TwoPartitions();
  LayoutDiagnostics diagnostics_ = {};
  RecordingPages pages_{log_};
  LoggedFrontEnd frontEnd_{pages_, log_, table_, diagnostics_, errors_};
};

TEST_F(LoggedFrontEndTest, ASuccessfulInstallationStepByStep) {
  frontEnd_.LayoutLoaded(true);
  frontEnd_.TransportOpened(3, "\\\\.\\WCEUSBSH000 (serial)");
  frontEnd_.Connected(true);
  // The two blocks must be summed for the partition's line: 540672 + 100 = 540772 bytes and 300 +
  // 20 = 320 ms, which is 0.320 s. Dividing them gives about 1.69 million bytes a second, printed
  // as 1.7 MB/s.
  frontEnd_.BlockSent(BlockProgress{0, 540672, true, 300, 540672, 540772});
  frontEnd_.BlockSent(BlockProgress{0, 100, false, 20, 540772, 540772});
  frontEnd_.PartitionSent(0);
  frontEnd_.PartitionSent(1);
  frontEnd_.Finished(true);
  // The table as orlix-check prints it, each line indented.
  std::vector<std::string> expected = {"partition table:"};
  const std::string table = LayoutTableText(table_);
  // Each step goes on just past a line feed, so the loop relies on the table text ending in one.
  for (size_t start = 0; start < table.size();) {
    const size_t end = table.find('\n', start);
    const std::string line = table.substr(start, end - start);
    expected.push_back("    " + line);
    start = end + 1;
  }
  // The expected lines come from LayoutTableText itself, so this literal makes sure that they hold
  // a real table of two partitions.
  ASSERT_EQ(expected[1], "    accepted: 2 partitions");
  expected.insert(expected.end(),
                  {
                      "device: \\\\.\\WCEUSBSH000 (serial), opened at try 3",
                      "connected: the boot loader answered",
                      "partition 0 boot: 540772 bytes in 2 blocks, 0.320 s, 1.7 MB/s",
                      "partition 1 cache: no data",
                      "installation finished",
                  });
  EXPECT_EQ(log_.lines, expected);
  const std::vector<std::string> calls = {"layout loaded 1", "opened 3 \\\\.\\WCEUSBSH000 (serial)",
                                          "connected 1",     "block 540672",
                                          "block 100",       "partition 0",
                                          "partition 1",     "finished 1"};
  EXPECT_EQ(pages_.calls, calls);
  // Each report reaches the inner front end after its line is in the log.
  ASSERT_EQ(pages_.logLines.size(), 3u);
  // Strictly more lines each time: the connected line comes between the first two reports and the
  // closing line before the third.
  EXPECT_LT(pages_.logLines[0], pages_.logLines[1]);
  EXPECT_LT(pages_.logLines[1], pages_.logLines[2]);
  // The stages and the exit flag are the inner front end's own answers.
  EXPECT_TRUE(frontEnd_.WaitForConnectStage());
  EXPECT_FALSE(frontEnd_.WaitForProgressStage());
  EXPECT_TRUE(frontEnd_.Cancelled());
}

// The failure goes to the log once, with every record newest first and its
// cause, and for a rejected flash.cfg the line that broke it.
TEST_F(LoggedFrontEndTest, AFailureIsLoggedOnceWithItsRecords) {
  struct Case {
    const char* name;
    bool layoutLoaded;
    std::vector<std::string> entries;
  };
  const Case cases[] = {
      {"flash.cfg rejected",
       false,
       {"layout rejected:", "    rejected: CONFIG: params are missing", "    line 2: system raw",
        "installation failed:", "    USB init failed (engine/x.cpp 7): the last try: busy",
        "    (no description) (engine/y.cpp -1)"}},
      {"a failure after the layout loaded",
       true,
       {"installation failed:", "    USB init failed (engine/x.cpp 7): the last try: busy",
        "    (no description) (engine/y.cpp -1)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryLog log;
    // Cleared before each case, since the fixture's diagnostics would otherwise carry the rejected
    // layout into the next one.
    diagnostics_ = LayoutDiagnostics{};
    LoggedFrontEnd frontEnd{pages_, log, table_, diagnostics_, errors_};
    if (c.layoutLoaded) {
      frontEnd.LayoutLoaded(true);
    } else {
      // Filled in after the front end was constructed, yet expected in its entries, so the front
      // end has to read the diagnostics when it reports and not when it is built.
      diagnostics_.message = "CONFIG: params are missing";
      diagnostics_.physicalLine = 2;
      diagnostics_.piece = 1;
      strcpy(diagnostics_.text, "system raw");
      diagnostics_.textLength = 10;
    }
    ClearErrorLog(errors_);
    // The older record has no description, and its line of -1 is printed as it stands. The newer
    // one is logged second and must come first in the entry.
    LogFailure(errors_, "engine/y.cpp", -1, "");
    LogFailure(errors_, "engine/x.cpp", 7, "USB init failed", "the last try: busy");
    // Leaves out the lines that LayoutLoaded(true) has already written in the second case.
    const size_t before = log.lines.size();
    // Three failed reports in a row may produce only one failure entry. In the second case the
    // last of them must not add "layout rejected:" either, because that layout had loaded.
    frontEnd.Connected(false);
    frontEnd.Finished(false);
    frontEnd.LayoutLoaded(false);
    EXPECT_EQ(std::vector<std::string>(log.lines.begin() + before, log.lines.end()), c.entries);
  }
}

class ScriptedTool final : public BootTool {
 public:
  // Only the disable command fails, which gives the test one run of each outcome.
  bool Run(BootToolCommand command) override {
    last = command;
    return command != BOOT_TOOL_DISABLE;
  }
  std::string LastRunText() override { return std::string("tool ") + BootToolWord(last); }
  // Holds -1 until the first run, so the text is meaningful only after Run.
  BootToolCommand last = -1;
};

TEST(LoggedBootTool, EachRunWithWhatItCameTo) {
  ScriptedTool tool;
  MemoryLog log;
  LoggedBootTool logged{tool, log};
  // The logged line names the command just run, so the wrapper must ask for the text after the
  // inner Run has returned. A failed run gets its line just as a successful one does, and both
  // results are passed back unchanged.
  EXPECT_TRUE(logged.Run(BOOT_TOOL_ENTER_BOOTLOADER));
  EXPECT_FALSE(logged.Run(BOOT_TOOL_DISABLE));
  EXPECT_EQ(logged.LastRunText(), "tool disable");
  EXPECT_EQ(log.lines, (std::vector<std::string>{"boot tool: tool enterbootloader",
                                                 "boot tool: tool disable"}));
}

}  // namespace
