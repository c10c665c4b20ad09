#include "device/boot_tool.h"

#include <windows.h>

#include <cwchar>

#include "engine/shared_state.h"

namespace {

constexpr wchar_t TOOL_FILE[] = L"\\rapitool.exe";
constexpr uint32_t TOOL_FILE_UNITS = sizeof TOOL_FILE / sizeof TOOL_FILE[0];  // NUL included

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

}  // namespace

bool RunBootTool(BootToolCommand command) {
  const wchar_t* commandText = CommandLineOf(command);
  if (commandText == nullptr) return false;

  // A directory that leaves no room for the file name is refused rather than
  // cut short, which could start some other program.
  wchar_t path[APP_DIRECTORY_UNITS];
  const size_t directoryUnits = wcsnlen(AppDirectory, APP_DIRECTORY_UNITS);
  if (directoryUnits + TOOL_FILE_UNITS > APP_DIRECTORY_UNITS) return false;
  wmemcpy(path, AppDirectory, directoryUnits);
  wmemcpy(path + directoryUnits, TOOL_FILE, TOOL_FILE_UNITS);

  // CreateProcessW may write into its command line.
  wchar_t commandLine[32];
  wcscpy(commandLine, commandText);

  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(path, commandLine, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &startup, &process)) {
    return false;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return true;
}
