#pragma once
// The boot tool of the wizard's worker: rapitool.exe, each run written to the
// installation's log with its exit code.
#include "engine/boot_tool.h"
#include "platform/win32/rapitool_launcher.h"
#include "ui/install_log.h"

class LoggedBootTool final : public BootTool {
 public:
  // directory: where the tool is looked for, as the launcher has it.
  LoggedBootTool(RapiToolLauncher& tool, InstallLog& log, const wchar_t* directory)
      : tool_(tool), log_(log), directory_(directory) {}
  bool Run(BootToolCommand command) override;

 private:
  RapiToolLauncher& tool_;
  InstallLog& log_;
  const wchar_t* directory_;
};

// "boot tool: rapitool.exe WORD, exit code N", or that it could not be
// started from directory.
std::string BootToolLogText(BootToolCommand command, bool ran, DWORD exitCode,
                            const wchar_t* directory);
