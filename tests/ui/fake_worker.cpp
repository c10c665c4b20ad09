/*
 * Replaces the install thread with one that records the current page and ends.
 */
#include "tests/ui/fake_worker.h"

#include "ui/app_state.h"
#include "ui/install_thread.h"

HANDLE FakeWorkerStarted = nullptr;
HWND FakeWorkerSawPage = nullptr;

DWORD WINAPI InstallThreadProc(LPVOID) {
  FakeWorkerSawPage = CurrentPageWindow.load();
  // Set after the page is stored, so a test woken by the event finds it.
  SetEvent(FakeWorkerStarted);
  return 0;
}
