/*
 * Answers boot tool commands without starting a program: Run remembers the command, refuses one it
 * doesn't know with false, and prints a request only for the boot loader; LastRunText later words
 * the remembered command.
 */
#include "cli/prompt_boot_tool.h"

std::string PromptBootTool::LastRunText() {
  if (last_ == BOOT_TOOL_ENTER_BOOTLOADER) {
    return "none; the user was asked to put the phone into its boot loader";
  }
  const char* word = BootToolWord(last_);
  return std::string("none; ") + (word != nullptr ? word : "?") + " needs nothing";
}

bool PromptBootTool::Run(BootToolCommand command) {
  last_ = command;
  switch (command) {
    case BOOT_TOOL_ENTER_BOOTLOADER:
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
