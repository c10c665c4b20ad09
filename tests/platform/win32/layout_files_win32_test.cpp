// The installer's own file access against real files in a scratch directory.
#include "platform/win32/layout_files_win32.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "engine/layout_parser.h"
#include "engine/partition_table.h"
#include "engine/printable_text.h"
#include "platform/win32/data_file_win32.h"
#include "tests/support/error_log_reading.h"

namespace {

// Runs each test with a fresh directory as the current one, because the loader is given bare names
// such as flash.cfg. The process id in the directory's name keeps simultaneous runs apart.
class Win32Layout : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearErrorLog(log);
    wchar_t temp[MAX_PATH];
    ASSERT_NE(0u, GetTempPathW(MAX_PATH, temp));
    directory_ = std::wstring(temp) + L"orlix-layout-" + std::to_wstring(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryW(directory_.c_str(), nullptr));
    GetCurrentDirectoryW(MAX_PATH, previous_);
    ASSERT_TRUE(SetCurrentDirectoryW(directory_.c_str()));
  }

  // Leaves the directory first, since Windows does not remove a process's current directory. Files
  // go before folders, and the empty name comes last because it stands for the scratch directory
  // itself.
  void TearDown() override {
    SetCurrentDirectoryW(previous_);
    for (const wchar_t* name : {L"flash.cfg", L"data.img", L"other\\flash.cfg"}) {
      DeleteFileW((directory_ + L"\\" + name).c_str());
    }
    for (const wchar_t* name : {L"other", L"folder", L""}) {
      RemoveDirectoryW((directory_ + L"\\" + name).c_str());
    }
    ClearErrorLog(log);
  }

  static void Write(const wchar_t* path, const std::string& bytes) {
    // CREATE_ALWAYS empties an existing file, so a test can rewrite flash.cfg between loads.
    // Sharing is 0, so the handle must be closed before the loader opens the file.
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
  }

  // One load through the installer's entry point; the message on failure.
  std::string Load() {
    table.count = 0;
    Win32LayoutFiles files;
    if (LoadPartitionLayoutFrom(files, table, log, nullptr)) return "";
    // A failure must leave exactly one record; any other count gives "?", which matches no
    // expected message. Clearing the log lets the next failure count from zero.
    std::string message = log.count == 1 ? log.records[0].description : "?";
    ClearErrorLog(log);
    return message;
  }

  std::wstring directory_;
  wchar_t previous_[MAX_PATH] = {};
  ErrorLog log{};
  PartitionTable table{};
};

TEST_F(Win32Layout, ReadsRealFilesFromTheCurrentDirectory) {
  EXPECT_EQ("CONFIG: can't open config file", Load());

  Write(L"flash.cfg", "boot raw 1m data.img\r\nmisc raw 2m\r\n");
  Write(L"data.img", std::string(1000, 'd'));
  EXPECT_EQ("", Load());
  ASSERT_EQ(2u, table.count);
  // The length is that of the 1000-byte file, not of the 1m partition.
  EXPECT_EQ(1000u, table.entries[0].dataLength);
  EXPECT_EQ(u"data.img", std::u16string(table.entries[0].dataFile));

  // flash.cfg opens while someone else has it open for writing.
  HANDLE editor =
      CreateFileW(L"flash.cfg", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  // The editor holds write access, so the load succeeds only if its own open shares writing.
  ASSERT_NE(INVALID_HANDLE_VALUE, editor);
  EXPECT_EQ("", Load());
  CloseHandle(editor);

  // Another directory's flash.cfg is not the one that counts.
  ASSERT_TRUE(CreateDirectoryW(L"other", nullptr));
  // This one names a missing image, so reading it would make the load fail.
  Write(L"other\\flash.cfg", "x raw 1m missing.img\n");
  EXPECT_EQ("", Load());
}

TEST_F(Win32Layout, DataFileMustOpenExclusively) {
  Write(L"data.img", std::string(10, 'd'));
  ASSERT_TRUE(CreateDirectoryW(L"folder", nullptr));
  struct Case {
    const char* config;
    const char* message;
  } cases[] = {
      {"boot raw 1m missing.img\n", "CONFIG: file not exist"},
      {"boot raw 1m folder\n", "CONFIG: file not exist"},
      {"boot raw 1m data.img\n", ""},
  };
  for (const Case& c : cases) {
    Write(L"flash.cfg", c.config);
    EXPECT_EQ(c.message, Load()) << c.config;
  }

  // The reader shares reading and writing, so it is the loader's own demand for exclusive use that
  // fails, with the same message as for a missing file.
  HANDLE reader = CreateFileW(L"data.img", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, reader);
  EXPECT_EQ("CONFIG: file not exist", Load());
  CloseHandle(reader);
  EXPECT_EQ("", Load());
}

// Devices and pipes open like files on Windows; they are refused with what they
// are, and the data file reader refuses them too.
TEST_F(Win32Layout, DevicesAndPipesAreNoDataFiles) {
  const std::wstring pipeName =
      L"\\\\.\\pipe\\orlix-layout-" + std::to_wstring(GetCurrentProcessId());
  // A pipe whose server never writes: neither the check nor the read waits.
  HANDLE pipe = CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 4, 4096,
                                 4096, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, pipe);
  const std::string pipePath(pipeName.begin(), pipeName.end());
  const struct {
    std::string path;
    std::string cause;
    std::string readerWords;  // empty: any of the system's
  } cases[] = {
      {"NUL", "boot: NUL is a character device, not a file",
       "it is a character device, not a file"},
      {pipePath,
       "boot: " + PrintableText(pipePath.data(), pipePath.size()) + " is a named pipe, not a file",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Write(L"flash.cfg", "boot raw 1m " + c.path + "\n");
    table.count = 0;
    Win32LayoutFiles files;
    LayoutDiagnostics diagnostics{};
    EXPECT_FALSE(LoadPartitionLayoutFrom(files, table, log, &diagnostics));
    EXPECT_STREQ("CONFIG: file not exist", diagnostics.message);
    EXPECT_EQ(c.cause, diagnostics.cause);
    ClearErrorLog(log);

    const std::u16string wide(c.path.begin(), c.path.end());
    Win32DataFile data;
    EXPECT_FALSE(data.Open(wide.c_str()));
    // The pipe's one instance is taken by now: the reader hears the system's
    // words that it is busy.
    if (c.readerWords.empty()) {
      EXPECT_NE("", data.ProblemText());
    } else {
      EXPECT_EQ(c.readerWords, data.ProblemText());
    }
    data.Close();
  }
  CloseHandle(pipe);
}

// The size is taken in full: a file past 4 GiB is judged by its real size.
TEST_F(Win32Layout, MeasuresFilesBeyondFourGiB) {
  HANDLE file = CreateFileW(L"data.img", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  LARGE_INTEGER end;
  // 5368709125 bytes; cut to 32 bits this would be 1073741829, a plausible but wrong size.
  end.QuadPart = (5ll << 30) + 5;
  bool sized = SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
  // Closed before the skip, so that TearDown can delete the file.
  CloseHandle(file);
  if (!sized) GTEST_SKIP() << "no room for a sparse 5 GiB file here";
  Write(L"flash.cfg", "boot raw|asize filesize data.img\n");
  EXPECT_EQ("CONFIG: too big partition size", Load());
  Write(L"flash.cfg", "boot raw 1m data.img\n");
  EXPECT_EQ("", Load());
  // With a fixed size of 1m, the length is capped at the partition's 1024 * 1024 bytes.
  EXPECT_EQ(1048576u, table.entries[0].dataLength);
}

}  // namespace
