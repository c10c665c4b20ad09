// Stand-in for the boot-mode tool, for tests and the demo package; it does
// nothing to any phone and is never shipped as the real tool.
//
// Contract:
// - CMake target rapitool_standin, built as rapitool.exe (a console program).
// - ORLIX_RAPITOOL_LOG (optional): path of a log file. Each run appends one
//   UTF-8 line of four tab-separated fields, ended by "\n":
//     command word TAB current directory TAB own executable path TAB command line
//   The command word is the first argument after the program name (empty when
//   there is none); the current directory has no trailing backslash except at
//   a drive root; the command line is exactly what the process received.
//   Example, with <TAB> for the tab character:
//     enterbootloader<TAB>C:\work\pkg<TAB>C:\flasher\rapitool.exe<TAB>rapitool.exe enterbootloader
// - ORLIX_RAPITOOL_EXIT (optional): decimal exit code, may be negative;
//   default 0.
// The line is written with one append before the process exits, so a caller
// that has waited for the process sees it complete.
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

std::wstring Environment(const wchar_t* name) {
  wchar_t value[1024];
  const DWORD units = GetEnvironmentVariableW(name, value, 1024);
  if (units == 0 || units >= 1024) return std::wstring();
  return std::wstring(value, units);
}

// The first argument: the text after the program name, up to the next blank.
std::wstring CommandWord(const wchar_t* commandLine) {
  const wchar_t* p = commandLine;
  if (*p == L'"') {
    ++p;
    while (*p != 0 && *p != L'"') ++p;
    if (*p == L'"') ++p;
  } else {
    while (*p != 0 && *p != L' ' && *p != L'\t') ++p;
  }
  while (*p == L' ' || *p == L'\t') ++p;
  const wchar_t* end = p;
  while (*end != 0 && *end != L' ' && *end != L'\t') ++end;
  return std::wstring(p, end);
}

std::wstring CurrentDirectory() {
  wchar_t directory[MAX_PATH * 4];
  const DWORD units = GetCurrentDirectoryW(MAX_PATH * 4, directory);
  if (units == 0 || units >= MAX_PATH * 4) return std::wstring();
  std::wstring text(directory, units);
  if (text.size() > 3 && text.back() == L'\\') text.pop_back();
  return text;
}

std::wstring OwnPath() {
  wchar_t path[MAX_PATH * 4];
  const DWORD units = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
  return std::wstring(path, units < MAX_PATH * 4 ? units : 0);
}

void AppendLine(const std::wstring& logPath, const std::wstring& line) {
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()),
                                        nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), &utf8[0], bytes,
                      nullptr, nullptr);
  HANDLE log = CreateFileW(logPath.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (log == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(log, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
  CloseHandle(log);
}

}  // namespace

int wmain() {
  const wchar_t* commandLine = GetCommandLineW();
  const std::wstring logPath = Environment(L"ORLIX_RAPITOOL_LOG");
  if (!logPath.empty()) {
    AppendLine(logPath, CommandWord(commandLine) + L"\t" + CurrentDirectory() + L"\t" + OwnPath() +
                            L"\t" + commandLine + L"\n");
  }
  const std::wstring exitText = Environment(L"ORLIX_RAPITOOL_EXIT");
  return exitText.empty() ? 0 : static_cast<int>(wcstol(exitText.c_str(), nullptr, 10));
}
