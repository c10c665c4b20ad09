#pragma once
// Process-wide state of the installer: set at start-up on the main thread, or
// shared by the pages (main thread) and the install worker.
#include <windows.h>

#include <atomic>
#include <cstdint>

#include "engine/error_log.h"
#include "engine/install_progress.h"
#include "engine/partition_table.h"

extern const wchar_t AppTitle[];
extern HINSTANCE AppInstance;
extern HICON AppIcon;

using AnimateWindowFunction = BOOL(WINAPI*)(HWND window, DWORD milliseconds, DWORD flags);
// AnimateWindow when the system has it, else null.
extern AnimateWindowFunction AnimateWindowEntry;

constexpr uint32_t APP_DIRECTORY_UNITS = 512;
// Directory of the executable, without a trailing backslash.
extern wchar_t AppDirectory[APP_DIRECTORY_UNITS];

// Window of the open page; written at its WM_INITDIALOG, cleared as it is
// destroyed.
extern std::atomic<HWND> CurrentPageWindow;
// Set to 1 when the user confirms leaving the installation.
extern std::atomic<int32_t> InstallCancelled;
// Auto-reset events set by the connect and the progress page.
extern HANDLE ConnectPageShown;
extern HANDLE ProgressPageShown;

// The installation's failures, shown by the result page. Never destroyed: the
// install worker may still record one while the process ends.
extern ErrorLog& ProcessErrorLog;
// The layout the worker loads from flash.cfg.
extern PartitionTable LoadedPartitionTable;
// How far the transfer is: written by the worker, read by the progress page.
extern InstallProgress PublishedProgress;
