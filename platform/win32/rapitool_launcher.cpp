/*
 * Builds the path of rapitool.exe in a given directory, runs it with the fixed word for a command
 * and blocks until it ends. Run records the command, whether the process started and its exit
 * code; LastRunText passes that state to BootToolRunText, so it describes the latest Run. The
 * directory is kept as a pointer, so its buffer must stay valid for both calls.
 */
#include "platform/win32/rapitool_launcher.h"

#include <cstdio>
#include <cwchar>

#include "engine/text16.h"

namespace {

constexpr wchar_t TOOL_FILE[] = L"\\rapitool.exe";
constexpr uint32_t TOOL_FILE_UNITS = sizeof TOOL_FILE / sizeof TOOL_FILE[0];  // NUL included
constexpr uint32_t TOOL_PATH_UNITS = 512;

const wchar_t* CommandLineOf(BootToolCommand command) {
  switch (command) {
    case BOOT_TOOL_ENTER_BOOTLOADER:
      return L"rapitool.exe enterbootloader";
    case BOOT_TOOL_ENABLE:
      return L"rapitool.exe enable";
    case BOOT_TOOL_DISABLE:
      return L"rapitool.exe disable";
    default:
      return nullptr;
  }
}

std::string Utf8Of(const wchar_t* text) {
  return Utf8FromUtf16(reinterpret_cast<const Utf16*>(text));
}

}  // namespace

std::string BootToolRunText(BootToolCommand command, bool ran, DWORD exitCode,
                            const wchar_t* directory) {
  std::string text = std::string("rapitool.exe ") +
                     (BootToolWord(command) != nullptr ? BootToolWord(command) : "?");
  // exitCode is ignored when the tool did not start, because Run then leaves the code of an
  // earlier run in place.
  if (!ran && directory[0] == 0)
    return text + " could not be started: the program's folder is unknown";
  if (!ran) return text + " could not be started from " + Utf8Of(directory);
  char code[48];
  // Codes above a byte are mostly system status values, read in hex.
  if (exitCode > 0xFF) {
    snprintf(code, sizeof code, ", exit code %lu (0x%08lX)", static_cast<unsigned long>(exitCode),
             static_cast<unsigned long>(exitCode));
  } else {
    snprintf(code, sizeof code, ", exit code %lu", static_cast<unsigned long>(exitCode));
  }
  return text + code;
}

std::string RapiToolLauncher::LastRunText() {
  return BootToolRunText(lastCommand_, lastStarted_, lastExitCode, directory_);
}

bool RapiToolLauncher::Run(BootToolCommand command) {
  lastCommand_ = command;
  lastStarted_ = false;
  const wchar_t* commandText = CommandLineOf(command);
  if (commandText == nullptr) return false;

  // A directory that leaves no room for the file name is refused rather than
  // cut short, which could start some other program.
  wchar_t path[TOOL_PATH_UNITS];
  const uint32_t limit = directoryUnits_ < TOOL_PATH_UNITS ? directoryUnits_ : TOOL_PATH_UNITS;
  // The scan stops at limit, so a directory with no NUL in range is refused below. With a limit of
  // 512 and the 14 units of TOOL_FILE, the longest accepted directory has 498.
  const size_t directoryLength = wcsnlen(directory_, limit);
  if (directoryLength + TOOL_FILE_UNITS > limit) return false;
  wmemcpy(path, directory_, directoryLength);
  wmemcpy(path + directoryLength, TOOL_FILE, TOOL_FILE_UNITS);

  // CreateProcessW may write into its command line.
  wchar_t commandLine[32];
  // The longest text, "rapitool.exe enterbootloader", takes 29 units with its NUL, so it fits.
  wcscpy(commandLine, commandText);

  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(path, commandLine, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &startup, &process)) {
    return false;
  }
  lastStarted_ = true;
  WaitForSingleObject(process.hProcess, INFINITE);
  // When the code cannot be read, STILL_ACTIVE replaces it, so an earlier run's code is not
  // reported for this one.
  if (!GetExitCodeProcess(process.hProcess, &lastExitCode)) lastExitCode = STILL_ACTIVE;
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return true;
}
