#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "cli/console.h"

void PrepareConsole() { signal(SIGPIPE, SIG_IGN); }

// A terminal takes UTF-8 as it is.
void PutText(FILE* stream, const std::string& text) { fputs(text.c_str(), stream); }

bool InputIsTerminal() { return isatty(STDIN_FILENO) != 0; }

bool StreamIsTerminal(FILE* stream) { return isatty(fileno(stream)) != 0; }

bool TerminalMovesCursor(FILE* stream) {
  const char* term = getenv("TERM");
  return StreamIsTerminal(stream) && term != nullptr && *term != '\0' && strcmp(term, "dumb") != 0;
}

uint32_t TerminalColumns(FILE* stream) {
  winsize size = {};
  if (ioctl(fileno(stream), TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

FILE* QuestionStream() {
  if (StreamIsTerminal(stdout)) return stdout;
  if (StreamIsTerminal(stderr)) return stderr;
  static FILE* terminal = fopen("/dev/tty", "we");
  return terminal;
}
