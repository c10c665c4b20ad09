/*
 * Logs after the run, successful or not, because LastRunText describes it.
 */
#include "engine/logged_boot_tool.h"

bool LoggedBootTool::Run(BootToolCommand command) {
  const bool done = tool_.Run(command);
  log_.Write("boot tool: " + tool_.LastRunText());
  return done;
}
