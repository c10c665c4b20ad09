#pragma once
// The boot tool where there is none to run: the user is asked to put the phone
// into its boot loader, unless the device named is there already, and the
// other two words need nothing.
#include <functional>

#include "cli/flash_output.h"
#include "engine/boot_tool.h"

class PromptBootTool final : public BootTool {
 public:
  PromptBootTool(FlashOutput& output, std::function<bool()> devicePresent)
      : output_(output), devicePresent_(std::move(devicePresent)) {}
  bool Run(BootToolCommand command) override;
  std::string LastRunText() override;

 private:
  FlashOutput& output_;
  std::function<bool()> devicePresent_;
  bool asked_ = false;
  BootToolCommand last_ = -1;
};
