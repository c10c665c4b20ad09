/*
 * Serves the engine's clock from a millisecond count that wraps after about 49.7 days.
 */
#include "platform/win32/clock_win32.h"

#include <windows.h>

uint32_t Win32Clock::NowMs() { return GetTickCount(); }

// Without the leading :: this would call itself.
void Win32Clock::Sleep(uint32_t milliseconds) { ::Sleep(milliseconds); }
