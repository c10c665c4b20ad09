#pragma once
// The wizard's installation log, written by the worker and, at the end, by
// the result page.
#include "engine/text16.h"
#include "platform/win32/install_log_file_win32.h"

extern Win32InstallLogFile ProcessInstallLog;

inline std::string Utf8(const wchar_t* text) {
  return Utf8FromUtf16(reinterpret_cast<const Utf16*>(text));
}
