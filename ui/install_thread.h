#pragma once
// The install worker of the wizard: the engine's install sequence on a thread
// of its own, reporting to whichever page is open.
#include <windows.h>

constexpr UINT WM_INSTALL_CONNECTED = WM_USER + 1;
constexpr UINT WM_INSTALL_FINISHED = WM_USER + 2;
constexpr UINT WM_INSTALL_LAYOUT_LOADED = WM_USER + 3;

DWORD WINAPI InstallThreadProc(LPVOID parameter);
