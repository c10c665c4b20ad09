#pragma once
// State that the pages (main thread) and the install worker share.
#include <windows.h>

#include <atomic>
#include <cstdint>

constexpr uint32_t APP_DIRECTORY_UNITS = 512;
constexpr uint32_t TRANSFER_BUFFER_SIZE = 1048576;

// Window of the open page; written at its WM_INITDIALOG.
extern std::atomic<HWND> CurrentPageWindow;
// Set to 1 when the user confirms leaving the installation.
extern std::atomic<int32_t> InstallCancelled;
// Auto-reset events set by the connect and the progress page.
extern HANDLE ConnectPageShown;
extern HANDLE ProgressPageShown;
// Directory of the executable, without a trailing backslash.
extern wchar_t AppDirectory[APP_DIRECTORY_UNITS];
// Checksum slot and block data of the block being sent; owned by the worker.
extern uint8_t* TransferBuffer;
// Millisecond clock of the speed caption; tests replace it.
extern DWORD (*TickSource)();
