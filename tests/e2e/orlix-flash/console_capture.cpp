// Runs a console program in a console of its own and writes what that console
// shows, row by row as UTF-8, each row as wide as the console, to a file: the
// characters the program put on the screen, whatever bytes it wrote.
//
//   console-capture [--columns N] OUTPUT_FILE COMMAND_LINE
//
// --columns: the console N columns wide (and 300 rows high) instead of as the
// system makes it.
// Exits with the program's exit code; 100 and more when the capture fails.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

std::string Utf8(const wchar_t* text, int units) {
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, units, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(bytes), '\0');
  if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, text, units, &out[0], bytes, nullptr, nullptr);
  return out;
}

int Fail(const char* what) {
  fprintf(stderr, "console-capture: %s failed (%lu)\n", what, GetLastError());
  return 100;
}

}  // namespace

// Narrows the console: the window first, which must fit the buffer.
bool SetColumns(HANDLE screen, SHORT columns) {
  SMALL_RECT window = {0, 0, static_cast<SHORT>(columns - 1), 24};
  return SetConsoleWindowInfo(screen, TRUE, &window) &&
         SetConsoleScreenBufferSize(screen, COORD{columns, 300});
}

int wmain(int argc, wchar_t** argv) {
  SHORT columns = 0;
  if (argc == 5 && wcscmp(argv[1], L"--columns") == 0) {
    columns = static_cast<SHORT>(_wtoi(argv[2]));
    argv += 2;
    argc -= 2;
  }
  if (argc != 3) {
    fprintf(stderr, "usage: console-capture [--columns N] OUTPUT_FILE COMMAND_LINE\n");
    return 101;
  }
  // A console of this program's own, which the program run shares.
  FreeConsole();
  if (!AllocConsole()) return Fail("AllocConsole");
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE screen =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  &inherit, OPEN_EXISTING, 0, nullptr);
  HANDLE keyboard =
      CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  &inherit, OPEN_EXISTING, 0, nullptr);
  if (screen == INVALID_HANDLE_VALUE || keyboard == INVALID_HANDLE_VALUE) {
    return Fail("opening the console");
  }
  if (columns > 0 && !SetColumns(screen, columns)) return Fail("narrowing the console");
  STARTUPINFOW start = {};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = keyboard;
  start.hStdOutput = screen;
  start.hStdError = screen;
  PROCESS_INFORMATION process = {};
  std::wstring command = argv[2];
  if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start,
                      &process)) {
    return Fail("CreateProcessW");
  }
  CloseHandle(process.hThread);
  if (WaitForSingleObject(process.hProcess, 120000) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 102);
    CloseHandle(process.hProcess);
    return Fail("waiting for the program");
  }
  DWORD exitCode = 0;
  GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hProcess);

  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(screen, &info)) return Fail("GetConsoleScreenBufferInfo");
  FILE* out = _wfopen(argv[1], L"wb");
  if (out == nullptr) return Fail("opening the output file");
  std::wstring row(static_cast<size_t>(info.dwSize.X), L' ');
  // The rows down to the cursor's: those below it were never written.
  for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
    DWORD read = 0;
    if (!ReadConsoleOutputCharacterW(screen, &row[0], info.dwSize.X, COORD{0, y}, &read)) {
      fclose(out);
      return Fail("ReadConsoleOutputCharacterW");
    }
    fputs((Utf8(row.data(), static_cast<int>(read)) + "\n").c_str(), out);
  }
  fclose(out);
  return static_cast<int>(exitCode);
}
