#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "cli/console.h"
#include "platform/win32/utf8_win32.h"

// The console keeps the user's code page: text reaches it as UTF-16, and the
// boot tool's words in the console's own page.
void PrepareConsole() {}

namespace {

// Characters a console write takes at most at a time.
constexpr size_t CONSOLE_WRITE_UNITS = 8192;

// UTF-8 as UTF-16, each line feed after a carriage return as the C library's
// text mode writes it to a file; an ill-formed byte becomes U+FFFD.
std::wstring ConsoleText(const std::string& text) {
  const std::wstring wide = WideFromUtf8(text);
  std::wstring lines;
  lines.reserve(wide.size());
  for (wchar_t c : wide) {
    if (c == L'\n') lines.push_back(L'\r');
    lines.push_back(c);
  }
  return lines;
}

// _isatty is true for any character device, the NUL device included; only a
// console answers GetConsoleMode.
bool IsConsole(int descriptor) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

}  // namespace

void PutText(FILE* stream, const std::string& text) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) {
    fputs(text.c_str(), stream);
    return;
  }
  fflush(stream);
  const std::wstring wide = ConsoleText(text);
  for (size_t at = 0; at < wide.size();) {
    const size_t left = wide.size() - at;
    DWORD written = 0;
    // A console that has gone takes nothing more, as a closed pipe.
    if (!WriteConsoleW(handle, wide.data() + at,
                       static_cast<DWORD>(left < CONSOLE_WRITE_UNITS ? left : CONSOLE_WRITE_UNITS),
                       &written, nullptr) ||
        written == 0) {
      return;
    }
    at += written;
  }
}

bool InputIsTerminal() { return IsConsole(_fileno(stdin)); }

bool StreamIsTerminal(FILE* stream) { return IsConsole(_fileno(stream)); }

bool TerminalMovesCursor(FILE* stream) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) return false;
  // Consoles before Windows 10 refuse the mode; they get a line per event.
  return SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

uint32_t TerminalColumns(FILE* stream) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (handle == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(handle, &info)) return 0;
  return static_cast<uint32_t>(info.srWindow.Right - info.srWindow.Left + 1);
}

FILE* QuestionStream() {
  if (StreamIsTerminal(stdout)) return stdout;
  if (StreamIsTerminal(stderr)) return stderr;
  static FILE* console = fopen("CONOUT$", "w");
  return console;
}
