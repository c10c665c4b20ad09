#include "cli/prompt_boot_tool.h"

std::string PromptBootTool::LastRunText() {
  if (last_ == BOOT_TOOL_ENTER_BOOTLOADER) {
    return asked_ ? "none; the user was asked to put the phone into its boot loader"
                  : "none; the device named was there already";
  }
  const char* word = BootToolWord(last_);
  return std::string("none; ") + (word != nullptr ? word : "?") + " needs nothing";
}

bool PromptBootTool::Run(BootToolCommand command) {
  last_ = command;
  switch (command) {
    case BOOT_TOOL_ENTER_BOOTLOADER:
      asked_ = !devicePresent_();
      if (!asked_) return true;
      output_.Say(
          "Put the phone into its boot loader now and connect it by USB; orlix-flash waits "
          "for it.");
      return true;
    case BOOT_TOOL_ENABLE:
    case BOOT_TOOL_DISABLE:
      return true;
  }
  return false;
}
