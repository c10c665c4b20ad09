/*
 * Runs the installation on its own thread. It builds one long-lived set of Windows services, wraps
 * the boot tool and the pages so that their activity is logged, and hands everything to the
 * engine's install sequence. Before that, it opens the log and notes the program, the Windows
 * version and the package folder.
 */
#include "ui/install_thread.h"

#include "engine/install_worker.h"
#include "engine/logged_boot_tool.h"
#include "engine/logged_front_end.h"
#include "platform/win32/clock_win32.h"
#include "platform/win32/data_file_win32.h"
#include "platform/win32/layout_files_win32.h"
#include "platform/win32/link_threads_win32.h"
#include "platform/win32/rapitool_launcher.h"
#include "platform/win32/transport_choice_win32.h"
#include "ui/app_state.h"
#include "ui/install_log.h"
#include "ui/window_front_end.h"

namespace {

// The device link and its reader may outlive the worker: what they use lives
// until the process ends.
struct WizardInstall {
  // Members are built in this order and later ones hold references to earlier ones, so session has
  // to stay last.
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
  InstallSession session{InstallSystem{layoutFiles, dataFile, threads, clock, bootTool, transports},
                         frontEnd, LoadedPartitionTable, ProcessErrorLog};
};

using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOEXW*);

// GetVersionEx reports what the manifest declares; the system's own record
// tells the truth.
std::string WindowsVersionText() {
  OSVERSIONINFOEXW version = {};
  version.dwOSVersionInfoSize = sizeof version;
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  auto getVersion = ntdll == nullptr
                        ? nullptr
                        : reinterpret_cast<RtlGetVersionFunction>(
                              reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
  // RtlGetVersion returns 0 on success.
  if (getVersion == nullptr || getVersion(&version) != 0) return "Windows: unknown version";
  char text[64];
  // Three numbers of up to 10 digits make at most 47 characters, which fits.
  wsprintfA(text, "Windows: %lu.%lu build %lu", version.dwMajorVersion, version.dwMinorVersion,
            version.dwBuildNumber);
  std::string line = text;
  if (version.szCSDVersion[0] != 0) line += ", " + Utf8(version.szCSDVersion);
  BOOL wow64 = FALSE;
  // True for a 32-bit process on 64-bit Windows, so the text describes the system.
  if (IsWow64Process(GetCurrentProcess(), &wow64)) line += wow64 ? ", 64-bit" : ", 32-bit";
  return line;
}

void LogProgramAndPlace(InstallLog& log) {
  // The extra zeroed unit keeps the text terminated even when a long path is cut.
  wchar_t path[MAX_PATH + 1] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  log.Write("program: " + Utf8(AppTitle) + ", " + Utf8(path));
  log.Write(WindowsVersionText());
  wchar_t folder[MAX_PATH + 1] = {};
  GetCurrentDirectoryW(MAX_PATH, folder);
  log.Write("package folder: " + Utf8(folder));
}

}  // namespace

DWORD WINAPI InstallThreadProc(LPVOID) {
  // Built when the thread first gets here, not at program start, so it can rely on what start-up
  // has set.
  static WizardInstall install;
  install.session.diagnostics = &install.diagnostics;
  // A log that cannot be opened does not stop the installation.
  if (ProcessInstallLog.Open()) LogProgramAndPlace(ProcessInstallLog);
  RunInstallSequence(install.session);
  return 0;
}
