#pragma once
// Runs rapitool.exe from the program's directory and waits for it to end.
#include <cstdint>

using BootToolCommand = int32_t;
enum : BootToolCommand {
  BOOT_TOOL_ENTER_BOOTLOADER = 0,
  BOOT_TOOL_ENABLE = 1,
  BOOT_TOOL_DISABLE = 2,
};

// True when the tool was started (it has ended by now); its exit code is not
// read.
bool RunBootTool(BootToolCommand command);
