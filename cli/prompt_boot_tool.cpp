#include "cli/prompt_boot_tool.h"

std::string PromptBootTool::LastRunText() {
  return "none: the user puts the phone into its boot loader";
}

bool PromptBootTool::Run(BootToolCommand command) {
  switch (command) {
    case BOOT_TOOL_ENTER_BOOTLOADER:
      fputs(
          "Put the phone into its boot loader now and connect it by USB; orlix-flash waits "
          "for it.\n",
          text_);
      fflush(text_);
      return true;
    case BOOT_TOOL_ENABLE:
    case BOOT_TOOL_DISABLE:
      return true;
  }
  return false;
}
