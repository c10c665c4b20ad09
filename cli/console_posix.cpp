#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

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
  // Opened at most once and kept, a failed open's null included; the e keeps child programs from
  // inheriting it.
  static FILE* terminal = fopen("/dev/tty", "we");
  return terminal;
}

namespace {

// Written to once by a cancel; the answer's read watches it beside stdin.
int AnswerCancelPipe[2] = {-1, -1};
std::once_flag AnswerCancelMade;
std::atomic<bool> AnswerCancelled{false};

bool MakeAnswerCancelPipe() {
  std::call_once(AnswerCancelMade, [] {
    if (pipe(AnswerCancelPipe) != 0) return;
    for (int end : AnswerCancelPipe) fcntl(end, F_SETFD, FD_CLOEXEC);
  });
  return AnswerCancelPipe[0] >= 0;
}

}  // namespace

// Byte by byte from the descriptor, so that no stdio buffer holds what was
// typed after the line; a console may end the line with CR LF.
bool ReadAnswerLine(std::string& line) {
  line.clear();
  const bool cancellable = MakeAnswerCancelPipe();
  for (;;) {
    if (AnswerCancelled.load()) return false;
    pollfd waits[2] = {{STDIN_FILENO, POLLIN, 0}, {AnswerCancelPipe[0], POLLIN, 0}};
    if (poll(waits, cancellable ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (cancellable && waits[1].revents != 0) return false;
    char c = 0;
    const ssize_t got = read(STDIN_FILENO, &c, 1);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return !line.empty();
    if (c == '\n') return true;
    if (c != '\r') line.push_back(c);
  }
}

bool CancelAnswer() {
  AnswerCancelled = true;
  if (!MakeAnswerCancelPipe()) return false;
  const char byte = 'c';
  while (write(AnswerCancelPipe[1], &byte, 1) < 0 && errno == EINTR) {
  }
  return true;
}
