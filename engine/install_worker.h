#pragma once
// The whole installation on a thread of its own.
#include <windows.h>

#include "device/transport.h"
#include "engine/device_link.h"

constexpr UINT WM_INSTALL_CONNECTED = WM_USER + 1;
constexpr UINT WM_INSTALL_FINISHED = WM_USER + 2;
constexpr UINT WM_INSTALL_LAYOUT_LOADED = WM_USER + 3;

DWORD WINAPI InstallThreadProc(LPVOID parameter);
Transport* CreateTransport();
bool ConnectDevice(DeviceLink& link);
bool RequestProgressPage();
