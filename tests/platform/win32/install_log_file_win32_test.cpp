// The installation's log file: where it goes, that it replaces an earlier one,
// that a log with no place to go drops what it is given, and that entries from
// two threads stay whole.
#include "platform/win32/install_log_file_win32.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/scratch_folder.h"

namespace {

std::string ReadAll(const std::wstring& path) {
  std::vector<uint8_t> bytes;
  if (!ReadFileBytes(std::filesystem::path(path), bytes)) return "<unreadable>";
  return std::string(bytes.begin(), bytes.end());
}

// Lines without their CR LF; false when a line lacks it.
bool SplitCrLf(const std::string& text, std::vector<std::string>& lines) {
  lines.clear();
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find("\r\n", start);
    if (end == std::string::npos) return false;
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return true;
}

const std::regex STAMPED(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}  (.*))");

// Each test in a folder of its own as current directory, with a temporary
// folder of its own inside it: the program's tests elsewhere write logs into
// the shared one.
class Win32InstallLogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = MakeScratchFolder("install-log");
    ASSERT_FALSE(folder_.empty());
    GetCurrentDirectoryW(MAX_PATH, previous_);
    ASSERT_TRUE(SetCurrentDirectoryW(folder_.c_str()));
    wchar_t value[MAX_PATH];
    if (GetEnvironmentVariableW(L"TMP", value, MAX_PATH) > 0) savedTmp_ = value;
    if (GetEnvironmentVariableW(L"TEMP", value, MAX_PATH) > 0) savedTemp_ = value;
    const std::filesystem::path temp = folder_ / "temp";
    std::filesystem::create_directory(temp);
    SetTemporaryFolder(temp.wstring());
    temp_ = temp.wstring() + L"\\";
  }
  void TearDown() override {
    log_.Close();
    SetEnvironmentVariableW(L"TMP", savedTmp_.empty() ? nullptr : savedTmp_.c_str());
    SetEnvironmentVariableW(L"TEMP", savedTemp_.empty() ? nullptr : savedTemp_.c_str());
    SetCurrentDirectoryW(previous_);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  static void SetTemporaryFolder(const std::wstring& path) {
    SetEnvironmentVariableW(L"TMP", path.c_str());
    SetEnvironmentVariableW(L"TEMP", path.c_str());
  }
  // The current directory cannot take the file: its name is a folder there.
  void BlockTheCurrentDirectory() { ASSERT_TRUE(CreateDirectoryW(InstallLogFileName(), nullptr)); }

  std::filesystem::path folder_;
  std::wstring temp_;  // with its final backslash, as GetTempPathW gives it
  wchar_t previous_[MAX_PATH] = {};
  std::wstring savedTmp_, savedTemp_;
  Win32InstallLogFile log_;
};

TEST_F(Win32InstallLogFileTest, GoesIntoTheCurrentDirectoryInPlaceOfAnEarlierLog) {
  ASSERT_TRUE(WriteFileBytes(folder_ / InstallLogFileName(), {'o', 'l', 'd', '\r', '\n'}));
  ASSERT_TRUE(log_.Open());
  EXPECT_TRUE(log_.IsOpen());
  EXPECT_EQ(std::filesystem::path(log_.Path()), folder_ / InstallLogFileName());
  log_.Write("package folder: Z:\\caf\xC3\xA9");
  log_.Write("partition table:\naccepted: 1 partition\n");
  // Readable while it is being written, as a user might open it.
  const std::string text = ReadAll(log_.Path());
  std::vector<std::string> lines;
  ASSERT_TRUE(SplitCrLf(text, lines)) << text;
  ASSERT_EQ(lines.size(), 3u) << text;
  std::smatch match;
  ASSERT_TRUE(std::regex_match(lines[0], match, STAMPED)) << lines[0];
  EXPECT_EQ(match[1], "package folder: Z:\\caf\xC3\xA9");
  ASSERT_TRUE(std::regex_match(lines[1], match, STAMPED)) << lines[1];
  EXPECT_EQ(match[1], "partition table:");
  EXPECT_EQ(lines[2], "    accepted: 1 partition");
}

TEST_F(Win32InstallLogFileTest, GoesIntoTheTemporaryFolderWhenTheCurrentOneCannotTakeIt) {
  BlockTheCurrentDirectory();
  ASSERT_TRUE(log_.Open());
  EXPECT_EQ(std::wstring(log_.Path()), temp_ + InstallLogFileName());
  log_.Write("result:\nCongratulations! Installation successfully completed.");
  log_.Close();
  EXPECT_FALSE(log_.IsOpen());
  EXPECT_EQ(std::wstring(log_.Path()), L"");
  const std::string text = ReadAll(temp_ + InstallLogFileName());
  EXPECT_NE(text.find("  result:\r\n    Congratulations! Installation successfully completed.\r\n"),
            std::string::npos)
      << text;
}

TEST_F(Win32InstallLogFileTest, WithNoPlaceToGoNothingIsWrittenAndNothingFails) {
  BlockTheCurrentDirectory();
  SetTemporaryFolder(folder_.wstring() + L"\\no such folder");
  EXPECT_FALSE(log_.Open());
  EXPECT_FALSE(log_.IsOpen());
  EXPECT_EQ(std::wstring(log_.Path()), L"");
  log_.Write("installation failed");
  log_.Close();
  EXPECT_TRUE(std::filesystem::is_directory(folder_ / InstallLogFileName()));
}

struct Writer {
  Win32InstallLogFile* log;
  char name;
};

DWORD WINAPI WriteEntries(void* parameter) {
  auto* writer = static_cast<Writer*>(parameter);
  for (int i = 0; i < 300; ++i) {
    writer->log->Write(std::string(1, writer->name) + " " + std::to_string(i) + "\nfurther");
  }
  return 0;
}

TEST_F(Win32InstallLogFileTest, EntriesOfTwoThreadsStayWhole) {
  ASSERT_TRUE(log_.Open());
  Writer writers[2] = {{&log_, 'a'}, {&log_, 'b'}};
  HANDLE threads[2];
  for (int i = 0; i < 2; ++i) {
    threads[i] = CreateThread(nullptr, 0, WriteEntries, &writers[i], 0, nullptr);
    ASSERT_NE(threads[i], nullptr);
  }
  WaitForMultipleObjects(2, threads, TRUE, INFINITE);
  for (HANDLE thread : threads) CloseHandle(thread);
  std::vector<std::string> lines;
  ASSERT_TRUE(SplitCrLf(ReadAll(log_.Path()), lines));
  ASSERT_EQ(lines.size(), 1200u);
  int next[2] = {0, 0};
  for (size_t i = 0; i < lines.size(); i += 2) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[i], match, STAMPED)) << lines[i];
    const std::string entry = match[1];
    const int writer = entry[0] == 'a' ? 0 : 1;
    // Each thread's entries in its own order, each followed by its own line.
    EXPECT_EQ(entry, std::string(1, entry[0]) + " " + std::to_string(next[writer]++));
    EXPECT_EQ(lines[i + 1], "    further");
  }
  EXPECT_EQ(next[0], 300);
  EXPECT_EQ(next[1], 300);
}

}  // namespace
