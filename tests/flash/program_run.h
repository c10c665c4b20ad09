#pragma once
// A program run as a child of a test: its output collected as it comes, its
// input from nothing or from a terminal of its own, signals and a bounded wait.
#include <sys/types.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ProgramRun {
 public:
  struct Setup {
    std::string program;
    std::vector<std::string> arguments;
    std::string folder;     // the current directory of the program; empty: the test's
    bool terminal = false;  // standard input, output and error on a pseudo-terminal
  };

  explicit ProgramRun(const Setup& setup);
  ~ProgramRun();
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  bool started() const { return pid_ > 0; }
  // What it wrote so far: standard output (everything on a terminal) and error.
  std::string Output();
  std::string Errors();
  // Waits until the output holds text; false once limitMs have passed.
  bool WaitForOutput(const std::string& text, int limitMs);
  // Types into its terminal.
  void Type(const std::string& text);
  void Signal(int signal);
  // The exit status, 128 + the signal that ended it, or -1 when it did not end
  // within limitMs (it is killed then).
  int Wait(int limitMs);

 private:
  void Collect(int descriptor, std::string& into);

  pid_t pid_ = -1;
  int output_ = -1;
  int errors_ = -1;
  int terminal_ = -1;
  std::mutex lock_;
  std::string outputText_;
  std::string errorText_;
  std::thread outputReader_;
  std::thread errorReader_;
  int status_ = -1;
};

// Lines of text, without their ends.
std::vector<std::string> Lines(const std::string& text);
