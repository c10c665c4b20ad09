#include "ui/startup.h"

#include <windows.h>
// commctrl.h needs the types of windows.h
#include <commctrl.h>

#include "platform/win32/program_folder_win32.h"
#include "ui/app_state.h"
#include "ui/pages.h"

namespace {

constexpr wchar_t SINGLE_INSTANCE_MUTEX[] = L"BrenvikTavrosk";

// Later library loads search the system directory only. Looked up at run time:
// older systems without the update that brings the function must still start.
void RestrictDllSearch() {
  using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return;
  auto restrict = reinterpret_cast<SetDefaultDllDirectoriesFunction>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
  if (restrict != nullptr) restrict(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

void BringToFront(HWND window) {
  SetActiveWindow(window);
  SetForegroundWindow(window);
  BringWindowToTop(window);
}

}  // namespace

void InitApplication() {
  InitCommonControls();
  AppIcon = LoadIconW(AppInstance, MAKEINTRESOURCEW(IDI_APP));
  HMODULE user32 = LoadLibraryW(L"User32.dll");
  if (user32 != nullptr) {
    AnimateWindowEntry = reinterpret_cast<AnimateWindowFunction>(
        reinterpret_cast<void*>(GetProcAddress(user32, "AnimateWindow")));
  }
}

void SetAppDirectory() { ProgramFolder(AppDirectory, APP_DIRECTORY_UNITS); }

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  RestrictDllSearch();
  AppInstance = instance;
  HANDLE mutex = CreateMutexW(nullptr, TRUE, SINGLE_INSTANCE_MUTEX);
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    // Not found while the first copy's progress page shows its speed caption.
    HWND first = FindWindowW(nullptr, AppTitle);
    if (first != nullptr) BringToFront(first);
    if (mutex != nullptr) CloseHandle(mutex);
    return 0;
  }

  InitApplication();
  SetAppDirectory();
  // Should either event be missing, the worker records that and the wizard
  // ends on the result page instead of waiting for good.
  ProgressPageShown = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ConnectPageShown = CreateEventW(nullptr, FALSE, FALSE, nullptr);

  int result = RunWizard();

  if (ProgressPageShown != nullptr) CloseHandle(ProgressPageShown);
  if (ConnectPageShown != nullptr) CloseHandle(ConnectPageShown);
  if (mutex != nullptr) CloseHandle(mutex);
  return result;
}
