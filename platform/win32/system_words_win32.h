#pragma once
// The system's own words for a Win32 error code, for people and logs.
#include <windows.h>

#include <string>

// "Access is denied (error 5)": the system's message in UTF-8 without its
// final line break or full stop, and the code; "error N" when the system has
// no message for it.
std::string SystemWords(DWORD error);

// A path of the system as UTF-8.
std::string Utf8OfPath(const wchar_t* path);
