#pragma once
// A boot tool whose every run is written to the installation's log with what
// it came to: its exit code, or why it could not be started.
#include "engine/boot_tool.h"
#include "engine/install_log.h"

class LoggedBootTool final : public BootTool {
 public:
  LoggedBootTool(BootTool& tool, InstallLog& log) : tool_(tool), log_(log) {}
  bool Run(BootToolCommand command) override;
  std::string LastRunText() override { return tool_.LastRunText(); }

 private:
  BootTool& tool_;
  InstallLog& log_;
};
