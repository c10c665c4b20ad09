#pragma once
// Runs rapitool.exe from a given directory (the program's own) and waits for
// it to end.
#include <windows.h>

#include <string>

#include "engine/boot_tool.h"

class RapiToolLauncher final : public BootTool {
 public:
  // directory: without a trailing backslash, NUL-terminated within
  // directoryUnits units; read at every run.
  RapiToolLauncher(const wchar_t* directory, uint32_t directoryUnits)
      : directory_(directory), directoryUnits_(directoryUnits) {}
  // True once the tool has started and ended, whatever its exit code.
  bool Run(BootToolCommand command) override;
  // "rapitool.exe WORD, exit code N", or that it could not be started from the
  // directory.
  std::string LastRunText() override;
  // The exit code of the last run that started, for logs; STILL_ACTIVE before.
  DWORD lastExitCode = STILL_ACTIVE;

 private:
  const wchar_t* directory_;
  uint32_t directoryUnits_;
  BootToolCommand lastCommand_ = -1;
  bool lastStarted_ = false;
};

// The text of LastRunText for a run of command from directory.
std::string BootToolRunText(BootToolCommand command, bool ran, DWORD exitCode,
                            const wchar_t* directory);
