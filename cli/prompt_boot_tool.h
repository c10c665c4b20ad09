#pragma once
// The boot tool where there is none to run: the user is asked to put the phone
// into its boot loader, and the other two words need nothing.
#include <cstdio>

#include "engine/boot_tool.h"

class PromptBootTool final : public BootTool {
 public:
  explicit PromptBootTool(FILE* text) : text_(text) {}
  bool Run(BootToolCommand command) override;
  std::string LastRunText() override;

 private:
  FILE* text_;
};
