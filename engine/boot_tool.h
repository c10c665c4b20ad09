#pragma once
// The external tool that switches the phone into its boot loader and back.
#include <cstdint>
#include <string>

using BootToolCommand = int32_t;
enum : BootToolCommand {
  BOOT_TOOL_ENTER_BOOTLOADER = 0,
  BOOT_TOOL_ENABLE = 1,
  BOOT_TOOL_DISABLE = 2,
};

// The word the tool is run with: "enterbootloader", "enable" or "disable";
// null for any other value.
const char* BootToolWord(BootToolCommand command);

class BootTool {
 public:
  // True when the tool did its part; each kind says whether an exit code
  // other than 0 counts (rapitool.exe's does not).
  virtual bool Run(BootToolCommand command) = 0;
  // The last run in words, for logs and reports: the command, and its exit
  // status or why it could not be started.
  virtual std::string LastRunText() = 0;

 protected:
  ~BootTool() = default;
};
