#include <io.h>
#include <windows.h>

#include <cstdio>

#include "cli/console.h"

void PrepareConsole() { SetConsoleOutputCP(CP_UTF8); }

namespace {

// _isatty is true for any character device, the NUL device included; only a
// console answers GetConsoleMode.
bool IsConsole(int descriptor) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

}  // namespace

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
