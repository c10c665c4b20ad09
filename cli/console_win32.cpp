#include <io.h>
#include <windows.h>

#include <cstdio>

#include "cli/console.h"

void PrepareConsole() { SetConsoleOutputCP(CP_UTF8); }

bool InputIsTerminal() { return _isatty(_fileno(stdin)) != 0; }

bool OutputIsTerminal() { return _isatty(_fileno(stdout)) != 0; }

bool ReadAnswerLine(std::string& line) {
  line.clear();
  for (;;) {
    const int c = fgetc(stdin);
    if (c == EOF) return !line.empty();
    if (c == '\n') return true;
    if (c != '\r') line.push_back(static_cast<char>(c));
  }
}
