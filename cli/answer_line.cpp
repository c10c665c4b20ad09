#include <cstdio>

#include "cli/console.h"

// A console may end the line with CR LF.
bool ReadAnswerLine(std::string& line) {
  line.clear();
  for (;;) {
    const int c = fgetc(stdin);
    if (c == EOF) return !line.empty();
    if (c == '\n') return true;
    if (c != '\r') line.push_back(static_cast<char>(c));
  }
}

// A console's line read waits for its Enter whatever else happens.
bool CancelAnswer() { return false; }
