/*
 * Holds the single definitions of the process-wide variables; handles and pointers start null and
 * the cancel flag at 0 until other code sets them.
 */
#include "ui/app_state.h"

const wchar_t AppTitle[] = L"Orlix Android Flasher for Kestrel";
HINSTANCE AppInstance = nullptr;
HICON AppIcon = nullptr;
AnimateWindowFunction AnimateWindowEntry = nullptr;
wchar_t AppDirectory[APP_DIRECTORY_UNITS] = {};
std::atomic<HWND> CurrentPageWindow{nullptr};
std::atomic<int32_t> InstallCancelled{0};
HANDLE ConnectPageShown = nullptr;
HANDLE ProgressPageShown = nullptr;
ErrorLog ProcessErrorLog;
PartitionTable LoadedPartitionTable;
InstallProgress PublishedProgress;
