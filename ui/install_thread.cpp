#include "ui/install_thread.h"

#include "engine/install_worker.h"
#include "platform/win32/clock_win32.h"
#include "platform/win32/data_file_win32.h"
#include "platform/win32/layout_files_win32.h"
#include "platform/win32/link_threads_win32.h"
#include "platform/win32/rapitool_launcher.h"
#include "platform/win32/transport_choice_win32.h"
#include "ui/app_state.h"
#include "ui/window_front_end.h"

namespace {

// The device link and its reader may outlive the worker: what they use lives
// until the process ends.
struct WizardInstall {
  Win32LayoutFiles layoutFiles;
  Win32DataFile dataFile;
  Win32LinkThreads threads;
  Win32Clock clock;
  RapiToolLauncher bootTool{AppDirectory, APP_DIRECTORY_UNITS};
  Win32TransportChoice transports;
  WindowFrontEnd frontEnd;
  InstallSession session{InstallSystem{layoutFiles, dataFile, threads, clock, bootTool, transports},
                         frontEnd, LoadedPartitionTable, ProcessErrorLog};
};

}  // namespace

DWORD WINAPI InstallThreadProc(LPVOID) {
  static WizardInstall install;
  RunInstallSequence(install.session);
  return 0;
}
