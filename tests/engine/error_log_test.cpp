#include "engine/error_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine/result_text.h"
#include "tests/support/error_log_reading.h"
#include "tests/support/widen.h"

namespace {

class ErrorLogTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearErrorLog(log); }
  void TearDown() override { ClearErrorLog(log); }
  ErrorLog log{};
};

std::u16string Record(const std::string& description, const std::string& file, int line) {
  return Widen("Error Description: " + description + "\r\nInfo: " + file + " (" +
               std::to_string(line) + ")\r\n\r\n");
}

// The report reads the log and leaves it as it is; only a clear empties it.
TEST_F(ErrorLogTest, NewestFirstAndOnlyAClearEmptiesTheLog) {
  LogFailure(log, "engine/a.cpp", 10, "A");
  LogFailure(log, "engine/b.cpp", 20, "");
  LogFailure(log, "engine/c.cpp", -7, "C", "the cause");
  EXPECT_EQ(3u, log.count);
  const std::u16string report = Record("C", "engine/c.cpp", -7) + Record("", "engine/b.cpp", 20) +
                                Record("A", "engine/a.cpp", 10);
  EXPECT_EQ(report, ReportOf(log));
  EXPECT_EQ(report, ReportOf(log));
  const FailureChain chain(log);
  ASSERT_EQ(3u, chain.size());
  EXPECT_EQ("C", chain[0].description);
  EXPECT_EQ("the cause", chain[0].cause);
  EXPECT_EQ("", chain[1].cause);
  EXPECT_EQ("A", chain[2].description);
  ClearErrorLog(log);
  EXPECT_EQ(0u, log.count);
  EXPECT_EQ(u"", ReportOf(log));
}

// One chain of records in each of its forms: the result page keeps an empty
// description line, the command line shows such a record by its cause, the
// log gives a line a record and the sentence joins the causes.
TEST_F(ErrorLogTest, EachFormOfTheSameRecords) {
  LogFailure(log, "engine/device_link.cpp", 180, "wait marker fails", "EBK! did not come");
  LogFailure(log, "engine/partition_transfer.cpp", 71, "", "waiting for EBK!");
  LogFailure(log, "engine/install_worker.cpp", -3, "send partition data failed");
  EXPECT_EQ(
      "Error Description: send partition data failed\r\nInfo: engine/install_worker.cpp "
      "(-3)\r\n\r\n"
      "Error Description: \r\nInfo: engine/partition_transfer.cpp (71)\r\n\r\n"
      "Error Description: wait marker fails\r\nInfo: engine/device_link.cpp (180)\r\n\r\n",
      FailureReportText(log, ReportForm::RESULT_PAGE));
  EXPECT_EQ(
      "Error Description: send partition data failed\nInfo: engine/install_worker.cpp (-3)\n\n"
      "Cause: waiting for EBK!\nInfo: engine/partition_transfer.cpp (71)\n\n"
      "Error Description: wait marker fails\nCause: EBK! did not come\n"
      "Info: engine/device_link.cpp (180)\n\n",
      FailureReportText(log, ReportForm::COMMAND_LINE));
  EXPECT_EQ(
      "send partition data failed (engine/install_worker.cpp -3)\n"
      "(no description) (engine/partition_transfer.cpp 71): waiting for EBK!\n"
      "wait marker fails (engine/device_link.cpp 180): EBK! did not come\n",
      FailureRecordsText(log));
  EXPECT_EQ("waiting for EBK!: EBK! did not come", FailureCause(log));
  std::string files;
  for (const ErrorRecord& record : FailureChain(log)) files += record.sourceFile + " ";
  EXPECT_EQ("engine/install_worker.cpp engine/partition_transfer.cpp engine/device_link.cpp ",
            files);
}

TEST_F(ErrorLogTest, RecordsOwnTheirTexts) {
  std::string description = "temporary";
  std::string file = "engine/t.cpp";
  LogFailure(log, file.c_str(), 1, description.c_str());
  // The replacements have the same lengths as the old texts, so they overwrite the same buffers. A
  // record that had kept only the pointers would now show X characters.
  description.assign("XXXXXXXXX");
  file.assign("XXXXXXXXXXXX");
  EXPECT_EQ(Record("temporary", "engine/t.cpp", 1), ReportOf(log));
}

TEST_F(ErrorLogTest, MacroRecordsTheCallingSite) {
  // LOG_FAILURE must stay on the very next line, or the expected line number is off.
  int line = __LINE__ + 1;
  LOG_FAILURE(log, "here");
  EXPECT_EQ(Record("here", "tests/engine/error_log_test.cpp", line), ReportOf(log));
}

// Bytes are widened one to one, never through a code page.
TEST_F(ErrorLogTest, WidensEachByteToTheUnitOfItsValue) {
  // Where char is signed, 0xE9 is negative and would widen to 0xFFE9 unless it passes through an
  // unsigned byte first.
  LogFailure(log, "caf\xE9.cpp", 1, "\xE9\x80\xFF");
  std::u16string report = ReportOf(log);
  EXPECT_NE(std::u16string::npos, report.find(u"Error Description: \u00E9\u0080\u00FF\r\n"));
  EXPECT_NE(std::u16string::npos, report.find(u"Info: caf\u00E9.cpp (1)"));
}

TEST_F(ErrorLogTest, KeepsTheFirstHundredFailures) {
  // The 101st failure is dropped rather than pushing out an old one, so the report starts with
  // failure 100 and the earliest causes survive.
  for (int i = 1; i <= 101; ++i)
    LogFailure(log, "f.cpp", i, ("failure " + std::to_string(i)).c_str());
  EXPECT_EQ(100u, log.count);
  std::u16string expected;
  for (int i = 100; i >= 1; --i) expected += Record("failure " + std::to_string(i), "f.cpp", i);
  EXPECT_EQ(expected, ReportOf(log));
}

// At most capacity - 1 units and the NUL, wherever the cut falls.
TEST_F(ErrorLogTest, CutsAtTheCapacity) {
  // The full text has 91 units: capacity 91 loses the final line feed, 92 holds everything, and
  // capacity 1 leaves room only for the NUL.
  const std::u16string full = Record("first", "x.cpp", 1) + Record("second", "y.cpp", 2);
  for (uint32_t capacity : {1u, 2u, 20u, static_cast<uint32_t>(full.size()),
                            static_cast<uint32_t>(full.size() + 1), 4096u}) {
    SCOPED_TRACE(capacity);
    LogFailure(log, "y.cpp", 2, "second");
    LogFailure(log, "x.cpp", 1, "first");
    std::u16string report = ReportOf(log, capacity);
    EXPECT_EQ(full.substr(0, capacity - 1), report);
    ClearErrorLog(log);
  }
  LogFailure(log, "x.cpp", 1, "untouched buffer");
  // With capacity 0 there is no room even for the NUL, so nothing may be written.
  Utf16 sentinel = u'#';
  FormatErrorReport(log, &sentinel, 0);
  EXPECT_EQ(u'#', sentinel);
}

// The allocator is passed as a plain function, so its call count lives outside it and a test
// resets it before use. The 4096 bytes it expects are 2048 UTF-16 units, room for 2047 and the
// NUL.
int allocations = 0;
void* CountingAllocate(size_t bytes) {
  ++allocations;
  EXPECT_EQ(4096u, bytes);
  return malloc(bytes);
}
void* NoMemory(size_t) { return nullptr; }

TEST_F(ErrorLogTest, ResultTextOnSuccess) {
  allocations = 0;
  // An empty log selects the success message, which needs no allocation; releasing such a result
  // must still work.
  ResultText result = ComposeResultText(log, CountingAllocate);
  EXPECT_EQ(u"Congratulations! Installation successfully completed.", std::u16string(result.text));
  EXPECT_EQ(0, allocations);
  ReleaseResultText(result);
}

TEST_F(ErrorLogTest, ResultTextOnFailure) {
  LogFailure(log, "engine/layout_parser.cpp", 42, "CONFIG: too long partition name");
  LogFailure(log, "engine/install_worker.cpp", 7, "Config load failed.");
  ResultText result = ComposeResultText(log, CountingAllocate);
  EXPECT_EQ(u"Error happen\r\nRead below for more information\r\n\r\n" +
                Record("Config load failed.", "engine/install_worker.cpp", 7) +
                Record("CONFIG: too long partition name", "engine/layout_parser.cpp", 42),
            std::u16string(result.text));
  EXPECT_EQ(result.text, result.owned);
  EXPECT_EQ(2u, log.count);
  ReleaseResultText(result);
}

TEST_F(ErrorLogTest, ResultTextIsCutAt2047Units) {
  std::u16string full;
  for (int i = 100; i >= 1; --i) full += Record("failure " + std::to_string(i), "f.cpp", i);
  for (int i = 1; i <= 100; ++i)
    LogFailure(log, "f.cpp", i, ("failure " + std::to_string(i)).c_str());
  ResultText result = ComposeResultText(log, malloc);
  // The copy is needed because ReleaseResultText gives the buffer back.
  std::u16string text(result.text);
  ASSERT_EQ(2047u, text.size());
  // The heading takes 49 units, which leaves 2047 - 49 = 1998 for the report.
  EXPECT_EQ(u"Error happen\r\nRead below for more information\r\n\r\n" + full.substr(0, 1998),
            text);
  EXPECT_EQ(100u, log.count);
  ReleaseResultText(result);
}

TEST_F(ErrorLogTest, ResultTextWithoutMemoryKeepsTheLog) {
  LogFailure(log, "f.cpp", 1, "kept");
  // When the allocator returns null, the result falls back to a fixed message with no owned
  // buffer, and the failure stays in the log.
  ResultText result = ComposeResultText(log, NoMemory);
  EXPECT_EQ(u"no memory ffuuuu :(", std::u16string(result.text));
  EXPECT_EQ(nullptr, result.owned);
  EXPECT_EQ(1u, log.count);
  ReleaseResultText(result);
}

}  // namespace
