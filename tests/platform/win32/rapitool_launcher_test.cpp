/*
 * Starts a logging rapitool.exe through RapiToolLauncher and checks which copy ran, with what
 * command line and current directory, and how the run is described. The suite builds its folders
 * once: one with the tool, one without it, and one with a second copy that serves as the caller's
 * folder. Environment variables tell the tool where to log and which code to exit with, so they
 * have to be set before Run. Runs then turns the log into records, one for each line.
 * BootToolRunText is also checked alone, against literal texts.
 */
#include "platform/win32/rapitool_launcher.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "tests/support/scratch_folder.h"

namespace {

struct ToolRun {
  std::wstring word;
  std::wstring currentDirectory;
  std::wstring executable;
  std::wstring commandLine;
};

bool SamePath(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// The launcher gets this as the size of directory_, and the limit cases below are built around it.
constexpr uint32_t DIRECTORY_UNITS = 512;

std::wstring DirectoryOfThisProgram() {
  wchar_t path[MAX_PATH];
  const DWORD units = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring text(path, units);
  return text.substr(0, text.find_last_of(L'\\'));
}

std::wstring CurrentDirectory() {
  wchar_t directory[MAX_PATH];
  const DWORD units = GetCurrentDirectoryW(MAX_PATH, directory);
  std::wstring text(directory, units);
  if (text.size() > 3 && text.back() == L'\\') text.pop_back();
  return text;
}

// The stand-in rapitool.exe, copied into a scratch directory that becomes
// the launcher's directory; every run of it appends a line to the log.
class RapiToolLauncherTest : public ::testing::Test {
 protected:
  // The folders are shared by all tests of the suite, so a test must not change them; SetUp renews
  // only the log, the variables and the launcher's folder.
  static void SetUpTestSuite() {
    base_ = new std::wstring(MakeScratchFolder("orlix-tool").wstring());
    for (const wchar_t* name : {L"\\app", L"\\empty", L"\\elsewhere"}) {
      CreateDirectoryW((*base_ + name).c_str(), nullptr);
    }
    const std::wstring tool = DirectoryOfThisProgram() + L"\\rapitool.exe";
    CopyFileW(tool.c_str(), (*base_ + L"\\app\\rapitool.exe").c_str(), FALSE);
    // A second copy where the caller runs: it must not be the one started.
    CopyFileW(tool.c_str(), (*base_ + L"\\elsewhere\\rapitool.exe").c_str(), FALSE);
  }

  void SetUp() override {
    SetAppDirectory(*base_ + L"\\app");
    log_ = *base_ + L"\\tool.log";
    DeleteFileW(log_.c_str());
    SetEnvironmentVariableW(L"ORLIX_RAPITOOL_LOG", log_.c_str());
    SetEnvironmentVariableW(L"ORLIX_RAPITOOL_EXIT", nullptr);
  }

  void TearDown() override {
    // The environment belongs to the whole process, so what is left here would reach later tests.
    SetEnvironmentVariableW(L"ORLIX_RAPITOOL_LOG", nullptr);
    SetEnvironmentVariableW(L"ORLIX_RAPITOOL_EXIT", nullptr);
  }

  void SetAppDirectory(const std::wstring& directory) {
    // Clearing first gives a shorter text its terminating NUL and removes the rest of a longer
    // one. A text of exactly 512 units fills the array and leaves no NUL; a longer one must not be
    // passed.
    wmemset(directory_, 0, DIRECTORY_UNITS);
    wmemcpy(directory_, directory.c_str(), directory.size());
  }

  // The runs logged so far; empty when the tool never ran.
  std::vector<ToolRun> Runs() {
    std::vector<ToolRun> runs;
    HANDLE file = CreateFileW(log_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return runs;
    // Only the first 65536 bytes of the log are read, far more than the one line a test expects.
    std::string utf8(65536, '\0');
    DWORD got = 0;
    ReadFile(file, &utf8[0], static_cast<DWORD>(utf8.size()), &got, nullptr);
    CloseHandle(file);
    std::wstring text(got, L'\0');
    // UTF-8 never takes fewer bytes than UTF-16 takes units, so got units are enough room; the
    // resize then cuts the text to what was converted.
    text.resize(MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(got), &text[0],
                                    static_cast<int>(got)));
    size_t start = 0;
    // Only lines closed by a newline count as runs.
    for (size_t end; (end = text.find(L'\n', start)) != std::wstring::npos; start = end + 1) {
      std::vector<std::wstring> fields;
      size_t fieldStart = start;
      // At most three tabs split a line, so the fourth field, the command line, may contain tabs
      // itself. A missing tab gives npos, which is not below end and stops the loop too.
      for (size_t tab; fields.size() < 3 && (tab = text.find(L'\t', fieldStart)) < end;
           fieldStart = tab + 1) {
        fields.push_back(text.substr(fieldStart, tab - fieldStart));
      }
      fields.push_back(text.substr(fieldStart, end - fieldStart));
      // A line with too few tabs gets empty fields, so the indexes below stay valid.
      fields.resize(4);
      runs.push_back({fields[0], fields[1], fields[2], fields[3]});
    }
    return runs;
  }

  static std::wstring* base_;
  wchar_t directory_[DIRECTORY_UNITS] = {};
  // Built before SetUp fills directory_, so the tests depend on the launcher reading the array
  // when it runs.
  RapiToolLauncher tool{directory_, DIRECTORY_UNITS};
  std::wstring log_;
};
std::wstring* RapiToolLauncherTest::base_ = nullptr;

TEST_F(RapiToolLauncherTest, RunsTheToolFromAppDirectoryWithItsCommandWord) {
  struct Case {
    BootToolCommand command;
    const wchar_t* word;
  };
  const Case cases[] = {
      {BOOT_TOOL_ENTER_BOOTLOADER, L"enterbootloader"},
      {BOOT_TOOL_ENABLE, L"enable"},
      {BOOT_TOOL_DISABLE, L"disable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    DeleteFileW(log_.c_str());
    // The tool has ended, and so has written its line, when the call returns.
    EXPECT_TRUE(tool.Run(c.command));
    const std::vector<ToolRun> runs = Runs();
    // Stops here when there was no run, because runs[0] would not exist.
    ASSERT_EQ(1u, runs.size());
    EXPECT_EQ(c.word, runs[0].word);
    EXPECT_EQ(std::wstring(L"rapitool.exe ") + c.word, runs[0].commandLine);
    EXPECT_TRUE(SamePath(*base_ + L"\\app\\rapitool.exe", runs[0].executable))
        << runs[0].executable;
    EXPECT_TRUE(SamePath(CurrentDirectory(), runs[0].currentDirectory)) << runs[0].currentDirectory;
  }
}

TEST_F(RapiToolLauncherTest, StartsInTheCallersCurrentDirectory) {
  const std::wstring saved = CurrentDirectory();
  ASSERT_TRUE(SetCurrentDirectoryW((*base_ + L"\\elsewhere").c_str()));
  const bool started = tool.Run(BOOT_TOOL_DISABLE);
  // Put back before any assertion can end the test, or later tests would run in the wrong folder.
  SetCurrentDirectoryW(saved.c_str());
  EXPECT_TRUE(started);
  const std::vector<ToolRun> runs = Runs();
  ASSERT_EQ(1u, runs.size());
  EXPECT_TRUE(SamePath(*base_ + L"\\elsewhere", runs[0].currentDirectory))
      << runs[0].currentDirectory;
  EXPECT_TRUE(SamePath(*base_ + L"\\app\\rapitool.exe", runs[0].executable)) << runs[0].executable;
}

// Started is what counts; the exit code is kept for logs only.
TEST_F(RapiToolLauncherTest, ExitCodeOfTheToolDoesNotMatter) {
  const struct {
    const wchar_t* code;
    DWORD kept;
  } cases[] = {{L"1", 1}, {L"3", 3}, {L"-1", 0xFFFFFFFF}, {L"0", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "exit code " << c.kept);
    DeleteFileW(log_.c_str());
    SetEnvironmentVariableW(L"ORLIX_RAPITOOL_EXIT", c.code);
    EXPECT_TRUE(tool.Run(BOOT_TOOL_ENTER_BOOTLOADER));
    EXPECT_EQ(1u, Runs().size());
    EXPECT_EQ(c.kept, tool.lastExitCode);
    // Both sides come from the launcher's code; the literal wording is checked in the table test
    // below.
    EXPECT_EQ(BootToolRunText(BOOT_TOOL_ENTER_BOOTLOADER, true, c.kept, directory_),
              tool.LastRunText());
  }
}

// What a run came to, for the log: each run with its exit code, or why it
// could not start.
TEST(BootToolRunText, EachRunWithItsExitCode) {
  struct Case {
    BootToolCommand command;
    bool ran;
    DWORD exitCode;
    const wchar_t* directory;
    const char* text;
  };
  // Small codes are expected in decimal only, 0xC0000005 in hex as well. The é of the folder, one
  // UTF-16 unit, must come out as the two UTF-8 bytes C3 A9.
  const Case cases[] = {
      {BOOT_TOOL_ENTER_BOOTLOADER, true, 0, L"C:\\pkg",
       "rapitool.exe enterbootloader, exit code 0"},
      {BOOT_TOOL_DISABLE, true, 3, L"C:\\pkg", "rapitool.exe disable, exit code 3"},
      {BOOT_TOOL_ENABLE, true, 0xC0000005, L"C:\\pkg",
       "rapitool.exe enable, exit code 3221225477 (0xC0000005)"},
      {BOOT_TOOL_ENTER_BOOTLOADER, false, 0, L"C:\\caf\u00E9",
       "rapitool.exe enterbootloader could not be started from C:\\caf\xC3\xA9"},
      {BOOT_TOOL_DISABLE, false, 0, L"",
       "rapitool.exe disable could not be started: the program's folder is unknown"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BootToolRunText(c.command, c.ran, c.exitCode, c.directory), c.text);
  }
}

TEST_F(RapiToolLauncherTest, RefusesWhatItCannotStart) {
  struct Case {
    const char* name;
    std::wstring directory;
    BootToolCommand command;
  };
  // Must be at most 498 units long, or the subtraction below wraps round to a huge count.
  const std::wstring app = *base_ + L"\\app";
  // 499 units: with "\rapitool.exe" and its NUL one unit more than 512.
  const std::wstring tooLong = app + L"\\" + std::wstring(498 - app.size(), L'x');
  // The first three cases use a folder that has the tool, so only the command can be the cause;
  // the others pair a valid command with an unusable folder.
  const Case cases[] = {
      {"command 3", app, 3},
      {"negative command", app, -1},
      {"largest command", app, INT_MAX},
      {"tool missing", *base_ + L"\\empty", BOOT_TOOL_ENTER_BOOTLOADER},
      {"tool missing, enable", *base_ + L"\\empty", BOOT_TOOL_ENABLE},
      {"directory missing", *base_ + L"\\none", BOOT_TOOL_DISABLE},
      {"path longer than 512 units", tooLong, BOOT_TOOL_ENTER_BOOTLOADER},
      {"directory without a terminating NUL", std::wstring(DIRECTORY_UNITS, L'x'),
       BOOT_TOOL_ENTER_BOOTLOADER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetAppDirectory(c.directory);
    EXPECT_FALSE(tool.Run(c.command));
    // The log is not deleted between cases, so a run in one case would also fail those after it.
    EXPECT_EQ(0u, Runs().size());
    EXPECT_NE(std::string::npos, tool.LastRunText().find(" could not be started"))
        << tool.LastRunText();
  }
  EXPECT_EQ(499u, tooLong.size());
}

}  // namespace
