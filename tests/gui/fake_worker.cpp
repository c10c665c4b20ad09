/*
 * Replaces the install thread with one that stores the current page window before signalling its
 * start.
 */
#include "tests/gui/fake_worker.h"

#include "engine/install_worker.h"
#include "engine/shared_state.h"

HANDLE FakeWorkerStarted = nullptr;
HWND FakeWorkerSawPage = nullptr;

DWORD WINAPI InstallThreadProc(LPVOID) {
  FakeWorkerSawPage = CurrentPageWindow.load();
  SetEvent(FakeWorkerStarted);
  return 0;
}
