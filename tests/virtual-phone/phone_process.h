#pragma once
// The virtual phone as a child process of a test, with a scratch folder that
// holds its ready file, summary, output and log.
#include <sys/types.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

class PhoneProcess {
 public:
  explicit PhoneProcess(const ScratchDir& dir) : dir_(dir) {}
  ~PhoneProcess();

  // Adds --ready-file and --summary in the scratch folder; waits until the
  // phone is ready or has ended.
  bool Start(const std::vector<std::string>& args);

  // Fields of the ready line: "tcp 127.0.0.1 PORT", "serial LINK PTY DEVICE"
  // (--serial) or "serial PATH PTY" (--link).
  std::vector<std::string> Ready() const { return ready_; }
  int Port() const;

  // The exit code, or -1 when the phone had to be killed.
  int Wait();

  // Asks the phone to stop, as a user or a test runner would.
  void Signal(int signal) const;

  std::string Log() const;
  // Parsed with its keys in the order written; false when it is no JSON.
  bool Summary(nlohmann::ordered_json& summary) const;

 private:
  const ScratchDir& dir_;
  pid_t pid_ = -1;
  int exitCode_ = -1;
  std::vector<std::string> ready_;
};

// Runs the phone to its end with these arguments only.
int RunPhone(const ScratchDir& dir, const std::vector<std::string>& args, std::string& log);
