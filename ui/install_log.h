#pragma once
// orlix-flasher.log: what one installation did, for the user to share. It is
// made anew at every run in the current directory (the package folder), or in
// the user's temporary folder when that cannot be written. A log that cannot
// be written anywhere changes nothing else: what would go into it is dropped.
#include <windows.h>

#include <string>

#include "ui/log_text.h"

constexpr wchar_t INSTALL_LOG_NAME[] = L"orlix-flasher.log";
constexpr DWORD INSTALL_LOG_PATH_UNITS = MAX_PATH + 32;

class InstallLog {
 public:
  // Replaces the log of an earlier run; false when no folder takes it.
  bool Open();
  // One time-stamped entry; text is UTF-8, a line break (LF) starts an
  // indented further line. Entries from different threads stay whole.
  void Write(const std::string& text);
  bool IsOpen() const { return file_ != INVALID_HANDLE_VALUE; }
  // Where the open log is; empty when there is none.
  const wchar_t* Path() const { return path_; }
  void Close();

 private:
  bool Create(const wchar_t* path);

  SRWLOCK lock_ = SRWLOCK_INIT;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  wchar_t path_[INSTALL_LOG_PATH_UNITS] = {};
};

// Written by the worker and, at the end, by the result page.
extern InstallLog ProcessInstallLog;

inline std::string Utf8(const wchar_t* text) {
  return Utf8FromUtf16(reinterpret_cast<const Utf16*>(text));
}
