#pragma once
// The external tool that switches the phone into its boot loader and back.
#include <cstdint>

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
  // True when the tool was started and has ended; its exit code does not
  // decide the result.
  virtual bool Run(BootToolCommand command) = 0;

 protected:
  ~BootTool() = default;
};
