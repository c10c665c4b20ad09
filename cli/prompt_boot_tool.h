#pragma once
// The boot tool where there is none to run: the user is asked to put the phone
// into its boot loader, and the other two words need nothing.
#include "cli/flash_output.h"
#include "engine/boot_tool.h"

class PromptBootTool final : public BootTool {
 public:
  explicit PromptBootTool(FlashOutput& output) : output_(output) {}
  bool Run(BootToolCommand command) override;
  std::string LastRunText() override;

 private:
  FlashOutput& output_;
  BootToolCommand last_ = -1;
};
