#pragma once
// Runs rapitool.exe from a given directory (the program's own) and waits for
// it to end.
#include <windows.h>

#include "engine/boot_tool.h"

class RapiToolLauncher final : public BootTool {
 public:
  // directory: without a trailing backslash, NUL-terminated within
  // directoryUnits units; read at every run.
  RapiToolLauncher(const wchar_t* directory, uint32_t directoryUnits)
      : directory_(directory), directoryUnits_(directoryUnits) {}
  bool Run(BootToolCommand command) override;
  // The exit code of the last run that started, for logs; STILL_ACTIVE before.
  DWORD lastExitCode = STILL_ACTIVE;

 private:
  const wchar_t* directory_;
  uint32_t directoryUnits_;
};
