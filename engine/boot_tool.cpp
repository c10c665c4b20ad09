/*
 * Maps tool commands to string literals, which need no freeing.
 */
#include "engine/boot_tool.h"

const char* BootToolWord(BootToolCommand command) {
  switch (command) {
    case BOOT_TOOL_ENTER_BOOTLOADER:
      return "enterbootloader";
    case BOOT_TOOL_ENABLE:
      return "enable";
    case BOOT_TOOL_DISABLE:
      return "disable";
  }
  // Reachable, since the command is a plain int32_t.
  return nullptr;
}
