/*
 * Passes each boot tool command to the launcher and logs the outcome before handing the launcher's
 * result back unchanged.
 */
#include "ui/logged_boot_tool.h"

#include <cstdio>

std::string BootToolLogText(BootToolCommand command, bool ran, DWORD exitCode,
                            const wchar_t* directory) {
  std::string text = std::string("boot tool: rapitool.exe ") +
                     (BootToolWord(command) != nullptr ? BootToolWord(command) : "?");
  // An empty directory gets its own wording, since there is no place to name.
  if (!ran && directory[0] == 0)
    return text + " could not be started: the program's folder is unknown";
  if (!ran) return text + " could not be started from " + Utf8(directory);
  char code[48];
  // Codes above a byte are mostly system status values, read in hex.
  if (exitCode > 0xFF) {
    // For example, 259 is written as "exit code 259 (0x00000103)", while 5 stays plain decimal.
    snprintf(code, sizeof code, ", exit code %lu (0x%08lX)", static_cast<unsigned long>(exitCode),
             static_cast<unsigned long>(exitCode));
  } else {
    snprintf(code, sizeof code, ", exit code %lu", static_cast<unsigned long>(exitCode));
  }
  return text + code;
}

bool LoggedBootTool::Run(BootToolCommand command) {
  const bool ran = tool_.Run(command);
  // The exit code is read after Run, and shows in the text only when the tool ran.
  log_.Write(BootToolLogText(command, ran, tool_.lastExitCode, directory_));
  return ran;
}
