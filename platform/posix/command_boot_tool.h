#pragma once
// Runs the boot-mode tool the user named (--boot-tool COMMAND) with the same
// last argument as the Windows installer gives rapitool.exe: enterbootloader,
// enable or disable. COMMAND is split at spaces and tabs with no shell and no
// quoting, so a program whose path holds a space needs a wrapper script. The
// first word is looked up in PATH unless it holds a '/'; the tool runs in the
// current directory with stdin on /dev/null, the flasher's stdout and stderr,
// and in a process group of its own, so that a stop of the flasher can be
// passed on to all of it. "{port}" in a word becomes the phone's device, in
// that same word: no shell sees it, so no device name can change the command.
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "engine/boot_tool.h"

class CommandBootTool final : public BootTool {
 public:
  // port: what "{port}" stands for.
  explicit CommandBootTool(std::string command, std::string port = std::string())
      : command_(std::move(command)), port_(std::move(port)) {}
  // Waits for the tool without a time limit, as the Windows installer waits
  // for rapitool.exe. True only when it ended with exit status 0: the command
  // is the user's, and a status that says it failed is believed.
  bool Run(BootToolCommand command) override;
  // "COMMAND WORD, exit status N", "... was ended by signal N (NAME)" or
  // "... could not be started: REASON".
  std::string LastRunText() override;

  // From any thread: passes signal on to the running tool's process group;
  // false when no tool runs.
  bool Interrupt(int signal);
  // Until no tool runs (its end has been collected), at most limitMs; false
  // when one still runs.
  bool WaitUntilNoneRuns(uint32_t limitMs);

  const std::string& command() const { return command_; }
  // The exit status of the last run that started, 128 + the signal number
  // for one that a signal ended; -1 before any run, for logs.
  int lastExitCode = -1;

 private:
  std::string command_;
  std::string port_;
  std::string lastRun_;
  std::mutex lock_;
  std::condition_variable ended_;
  pid_t running_ = -1;
};

// What a word of the command holds to stand for the phone's device.
constexpr char BOOT_TOOL_PORT_WORD[] = "{port}";
// Whether the command names the phone's device, so that it can be run once
// for each of several phones.
bool NamesThePort(const std::string& command);
