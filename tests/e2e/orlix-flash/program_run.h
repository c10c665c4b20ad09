#pragma once
// A program run as a child of a test: its output collected as it comes, its
// input from nothing or from a terminal of its own, signals and a bounded wait.
#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ProgramRun {
 public:
  struct Setup {
    std::string program;
    std::vector<std::string> arguments;
    std::string folder;      // the current directory of the program; empty: the test's
    bool terminal = false;   // standard input, output and error on a pseudo-terminal
    uint16_t columns = 200;  // of that terminal
    // Standard output is closed for reading after this many lines, as by
    // "| head -n N"; -1: read to its end.
    int outputLines = -1;
    // Runs as this user (only when the test runs as root); -1: as the test.
    int user = -1;
  };

  explicit ProgramRun(const Setup& setup);
  ~ProgramRun();
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  bool started() const { return pid_ > 0; }
  // What it wrote so far: standard output (everything on a terminal) and error.
  std::string Output();
  std::string Errors();
  // Waits until the output (or standard error) holds text; false once limitMs
  // have passed.
  bool WaitForOutput(const std::string& text, int limitMs);
  bool WaitForErrors(const std::string& text, int limitMs);
  // Types into its terminal.
  void Type(const std::string& text);
  // Its terminal goes away, as when the terminal window is closed.
  void HangUp();
  // The path of its terminal; empty without one.
  std::string TerminalPath() const;
  void Signal(int signal);
  // The exit status, 128 + the signal that ended it, or -1 when it did not end
  // within limitMs (it is killed then).
  int Wait(int limitMs);

 private:
  void Collect(int descriptor, std::string& into, int lines);

  pid_t pid_ = -1;
  int output_ = -1;
  int errors_ = -1;
  int terminal_ = -1;
  std::mutex lock_;
  std::string outputText_;
  std::string errorText_;
  std::atomic<bool> stopReading_{false};
  std::thread outputReader_;
  std::thread errorReader_;
  int status_ = -1;
};

// Lines of text, without their ends.
std::vector<std::string> Lines(const std::string& text);
