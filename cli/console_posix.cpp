#include <unistd.h>

#include <cstdio>

#include "cli/console.h"

void PrepareConsole() {}

bool InputIsTerminal() { return isatty(STDIN_FILENO) != 0; }

bool OutputIsTerminal() { return isatty(STDOUT_FILENO) != 0; }

bool ReadAnswerLine(std::string& line) {
  line.clear();
  for (;;) {
    const int c = fgetc(stdin);
    if (c == EOF) return !line.empty();
    if (c == '\n') return true;
    line.push_back(static_cast<char>(c));
  }
}
