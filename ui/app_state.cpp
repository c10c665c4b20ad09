#include "ui/app_state.h"

#include <new>

const wchar_t AppTitle[] = L"Orlix Android Flasher for Kestrel";
HINSTANCE AppInstance = nullptr;
HICON AppIcon = nullptr;
AnimateWindowFunction AnimateWindowEntry = nullptr;
wchar_t AppDirectory[APP_DIRECTORY_UNITS] = {};
std::atomic<HWND> CurrentPageWindow{nullptr};
std::atomic<int32_t> InstallCancelled{0};
HANDLE ConnectPageShown = nullptr;
HANDLE ProgressPageShown = nullptr;
namespace {
// Static storage the log is made in once and never torn down.
alignas(ErrorLog) unsigned char ErrorLogStorage[sizeof(ErrorLog)];
}  // namespace
ErrorLog& ProcessErrorLog = *new (ErrorLogStorage) ErrorLog{};
PartitionTable LoadedPartitionTable;
InstallProgress PublishedProgress;
