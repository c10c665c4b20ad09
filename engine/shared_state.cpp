#include "engine/shared_state.h"

namespace {

// GetTickCount has the system calling convention; the clock pointer has the
// ordinary one, so that tests can install a plain function.
DWORD SystemTicks() { return GetTickCount(); }

}  // namespace

std::atomic<HWND> CurrentPageWindow{nullptr};
std::atomic<int32_t> InstallCancelled{0};
HANDLE ConnectPageShown = nullptr;
HANDLE ProgressPageShown = nullptr;
wchar_t AppDirectory[APP_DIRECTORY_UNITS] = {};
uint8_t* TransferBuffer = nullptr;
DWORD (*TickSource)() = SystemTicks;
