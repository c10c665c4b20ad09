#include "ui/install_thread.h"

#include "engine/install_worker.h"
#include "engine/log_text.h"
#include "engine/logged_boot_tool.h"
#include "engine/logged_front_end.h"
#include "platform/win32/clock_win32.h"
#include "platform/win32/data_file_win32.h"
#include "platform/win32/layout_files_win32.h"
#include "platform/win32/link_threads_win32.h"
#include "platform/win32/rapitool_launcher.h"
#include "platform/win32/transport_choice_win32.h"
#include "platform/win32/windows_version_win32.h"
#include "ui/app_state.h"
#include "ui/install_log.h"
#include "ui/window_front_end.h"

namespace {

// The device link and its reader may outlive the worker: what they use lives
// until the process ends, and the process ends whatever the worker does, so
// nothing of it is ever torn down under the worker.
struct WizardInstall {
  Win32LayoutFiles layoutFiles;
  Win32DataFile dataFile;
  Win32LinkThreads threads;
  Win32Clock clock;
  RapiToolLauncher rapiTool{AppDirectory, APP_DIRECTORY_UNITS};
  LoggedBootTool bootTool{rapiTool, ProcessInstallLog};
  Win32TransportChoice transports;
  WindowFrontEnd pages;
  LayoutDiagnostics diagnostics{};
  LoggedFrontEnd frontEnd{pages, ProcessInstallLog, LoadedPartitionTable, diagnostics,
                          ProcessErrorLog};
  InstallSession session{
      InstallSystem{&layoutFiles, &dataFile, &threads, &clock, &bootTool, &transports}, frontEnd,
      LoadedPartitionTable, ProcessErrorLog};
};

void LogProgramAndPlace(InstallLog& log) {
  wchar_t path[MAX_PATH + 1] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  wchar_t folder[MAX_PATH + 1] = {};
  GetCurrentDirectoryW(MAX_PATH, folder);
  for (const std::string& line :
       AboutLogLines(Utf8(AppTitle), Utf8(path), WindowsVersionText(), Utf8(folder))) {
    log.Write(line);
  }
}

}  // namespace

DWORD WINAPI InstallThreadProc(LPVOID) {
  static WizardInstall& install = *new WizardInstall;
  install.session.diagnostics = &install.diagnostics;
  if (ProcessInstallLog.Open()) LogProgramAndPlace(ProcessInstallLog);
  RunInstallSequence(install.session);
  return 0;
}
