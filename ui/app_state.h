#pragma once
// Process-wide state of the user interface, set at start-up on the main thread.
#include <windows.h>

extern const wchar_t AppTitle[];
extern HINSTANCE AppInstance;
extern HICON AppIcon;

using AnimateWindowFunction = BOOL(WINAPI*)(HWND window, DWORD milliseconds, DWORD flags);
// AnimateWindow when the system has it, else null.
extern AnimateWindowFunction AnimateWindowEntry;
