/*
 * Starts a child process on two pipes or on a pseudo-terminal and gathers what it writes on
 * background threads. The constructor forks and starts the readers, which append to the text
 * buffers under lock_; Output, Errors and the polling waits work on copies taken under the same
 * lock. Wait reaps the child and stores its status, which Signal and the destructor consult. The
 * destructor ends a child that still runs, then joins the readers, then closes the descriptors.
 */
#include "tests/e2e/orlix-flash/program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace {

// Runs in the forked child and never returns. _exit skips the exit handlers and buffered output
// inherited from the test. Its codes tell failures apart: 126 for the folder, 125 for the user,
// 127 for execv.
void ChildExec(const ProgramRun::Setup& setup) {
  if (!setup.folder.empty() && chdir(setup.folder.c_str()) != 0) _exit(126);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(setup.program.c_str()));
  for (const std::string& a : setup.arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // A fresh signal state: the test's own handlers and masks stay behind.
  sigset_t none;
  sigemptyset(&none);
  // execv resets handlers, but keeps the signal mask and ignored signals.
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGINT, SIG_DFL);
  signal(SIGPIPE, SIG_DFL);
  if (setup.user >= 0 && geteuid() == 0) {
    // The group goes first: once setuid has given up root, setgid would be refused.
    if (setgid(static_cast<gid_t>(setup.user)) != 0 || setuid(static_cast<uid_t>(setup.user)) != 0)
      _exit(125);
  }
  execv(setup.program.c_str(), argv.data());
  _exit(127);
}

}  // namespace

ProgramRun::ProgramRun(const Setup& setup) {
  if (setup.terminal) {
    int master = -1;
    struct winsize size = {};
    size.ws_col = setup.columns;
    size.ws_row = 40;
    pid_ = forkpty(&master, nullptr, nullptr, &size);
    if (pid_ == 0) ChildExec(setup);
    terminal_ = master;
    // The reader gets its own descriptor, so closing it at the line limit leaves terminal_ usable
    // for Type.
    output_ = dup(master);
  } else {
    int out[2];
    int err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      const int nothing = open("/dev/null", O_RDONLY);
      dup2(nothing, 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      close(out[0]);
      close(err[0]);
      ChildExec(setup);
    }
    // While the parent held these write ends, the readers would never see end of file.
    close(out[1]);
    close(err[1]);
    output_ = out[0];
    errors_ = err[0];
  }
  if (pid_ < 0) return;
  // Copied, because the thread can outlive setup.
  const int lines = setup.outputLines;
  outputReader_ = std::thread([this, lines] { Collect(output_, outputText_, lines); });
  if (errors_ >= 0) errorReader_ = std::thread([this] { Collect(errors_, errorText_, -1); });
}

ProgramRun::~ProgramRun() {
  // Must precede the joins: the readers finish when the child's end closes.
  if (pid_ > 0 && status_ == -1) Wait(0);
  if (outputReader_.joinable()) outputReader_.join();
  if (errorReader_.joinable()) errorReader_.join();
  for (int descriptor : {output_, errors_, terminal_}) {
    if (descriptor >= 0) close(descriptor);
  }
}

void ProgramRun::Collect(int descriptor, std::string& into, int lines) {
  char piece[4096];
  for (;;) {
    // Polled, so that HangUp can take the terminal away from a reader that
    // would otherwise keep it open inside read().
    pollfd ready = {descriptor, POLLIN, 0};
    const int outcome = poll(&ready, 1, 50);
    if (stopReading_.load()) return;
    if (outcome < 0 && errno == EINTR) continue;
    if (outcome < 0) return;
    if (outcome == 0) continue;
    const ssize_t got = read(descriptor, piece, sizeof piece);
    if (got < 0 && errno == EINTR) continue;
    // 0 is the end of a pipe; a terminal whose other side has closed reports an error instead.
    if (got <= 0) return;
    std::lock_guard<std::mutex> hold(lock_);
    for (ssize_t i = 0; i < got; ++i) {
      into.push_back(piece[i]);
      // With lines at 2, "a\nb\nc" is kept as "a\nb\n" and the rest dropped. At -1 the countdown
      // is never touched.
      if (piece[i] == '\n' && lines > 0 && --lines == 0) {
        // The reader goes away: later writes of the program meet a closed pipe.
        close(descriptor);
        output_ = -1;
        return;
      }
    }
  }
}

void ProgramRun::HangUp() {
  // The reader notices the flag within about 50 ms. It is joined before the closes because it
  // still uses output_, and both descriptors must go for the terminal to hang up.
  stopReading_ = true;
  if (outputReader_.joinable()) outputReader_.join();
  for (int* descriptor : {&terminal_, &output_}) {
    if (*descriptor >= 0) close(*descriptor);
    *descriptor = -1;
  }
}

std::string ProgramRun::TerminalPath() const {
  if (terminal_ < 0) return std::string();
  char name[128];
  return ptsname_r(terminal_, name, sizeof name) == 0 ? name : std::string();
}

std::string ProgramRun::Output() {
  std::lock_guard<std::mutex> hold(lock_);
  return outputText_;
}

std::string ProgramRun::Errors() {
  std::lock_guard<std::mutex> hold(lock_);
  return errorText_;
}

bool ProgramRun::WaitForErrors(const std::string& text, int limitMs) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (Errors().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool ProgramRun::WaitForOutput(const std::string& text, int limitMs) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (Output().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void ProgramRun::Type(const std::string& text) {
  if (terminal_ >= 0 && write(terminal_, text.data(), text.size()) < 0) return;
}

void ProgramRun::Signal(int signal) {
  // A reaped pid may belong to another process by now, so nothing is sent after Wait has stored a
  // status.
  if (pid_ > 0 && status_ == -1) kill(pid_, signal);
}

int ProgramRun::Wait(int limitMs) {
  if (pid_ <= 0) return -1;
  if (status_ != -1) return status_;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  int status = 0;
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > limit) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      status_ = -2;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // -2 only marks the timeout inside this call. Clearing pid_ makes later calls return -1 at once
  // and started() false.
  if (status_ == -2) {
    status_ = -1;
    pid_ = -1;
    return -1;
  }
  // A child ended by SIGKILL (9) gives 137.
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return status_;
}

// "a\r\n\nb\n" gives "a", "" and "b": blank lines stay, but a final newline adds no empty line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}
