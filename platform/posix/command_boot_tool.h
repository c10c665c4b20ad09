#pragma once
// Runs the boot-mode tool the user named (--boot-tool COMMAND) with the same
// last argument as the Windows installer gives rapitool.exe: enterbootloader,
// enable or disable. COMMAND is split at spaces and tabs with no shell and no
// quoting, so a program whose path holds a space needs a wrapper script. The
// first word is looked up in PATH unless it holds a '/'; the tool runs in the
// current directory with stdin on /dev/null and the flasher's stdout and
// stderr.
#include <string>

#include "engine/boot_tool.h"

class CommandBootTool final : public BootTool {
 public:
  explicit CommandBootTool(std::string command) : command_(std::move(command)) {}
  // Waits for the tool without a time limit, as the Windows installer waits
  // for rapitool.exe: a tool that never ends holds up the installation.
  bool Run(BootToolCommand command) override;

  const std::string& command() const { return command_; }
  // The exit status of the last run that started, 128 + the signal number
  // for one that a signal ended; -1 before any run, for logs.
  int lastExitCode = -1;

 private:
  std::string command_;
};
