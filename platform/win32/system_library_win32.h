#pragma once
// A DLL of the system, taken from the system folder only: one of that name
// beside the program or in the current folder would run unchecked.
#include <windows.h>

// The module, or null with the system's error.
HMODULE LoadSystemLibrary(const wchar_t* name);
