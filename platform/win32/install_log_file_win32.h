#pragma once
// The installation's log as a file: made anew at every run in the current
// directory (the package folder), or in the user's temporary folder when that
// cannot be written. UTF-8 with CR LF.
#include <windows.h>

#include "engine/install_log.h"

constexpr DWORD INSTALL_LOG_PATH_UNITS = MAX_PATH + 32;

// INSTALL_LOG_NAME in UTF-16.
const wchar_t* InstallLogFileName();

class Win32InstallLogFile final : public InstallLog {
 public:
  ~Win32InstallLogFile() { Close(); }
  // Replaces the log of an earlier run; false when no folder takes it. name:
  // the file's name in the current directory or the temporary folder.
  bool Open(const wchar_t* name = InstallLogFileName());
  // The same at a path of the user's choosing.
  bool OpenAt(const wchar_t* path);
  void Write(const std::string& text) override;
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
