#include "ui/install_log.h"

#include <cwchar>

InstallLog ProcessInstallLog;

bool InstallLog::Create(const wchar_t* path) {
  HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  AcquireSRWLockExclusive(&lock_);
  file_ = file;
  wcsncpy(path_, path, INSTALL_LOG_PATH_UNITS - 1);
  path_[INSTALL_LOG_PATH_UNITS - 1] = 0;
  ReleaseSRWLockExclusive(&lock_);
  return true;
}

bool InstallLog::Open() {
  Close();
  wchar_t path[INSTALL_LOG_PATH_UNITS];
  // The full path, so that the result page can say where the log is.
  DWORD length = GetFullPathNameW(INSTALL_LOG_NAME, INSTALL_LOG_PATH_UNITS, path, nullptr);
  if (length > 0 && length < INSTALL_LOG_PATH_UNITS && Create(path)) return true;
  const DWORD nameUnits = sizeof INSTALL_LOG_NAME / sizeof INSTALL_LOG_NAME[0];
  length = GetTempPathW(INSTALL_LOG_PATH_UNITS - nameUnits, path);
  if (length == 0 || length >= INSTALL_LOG_PATH_UNITS - nameUnits) return false;
  wcscpy(path + length, INSTALL_LOG_NAME);
  return Create(path);
}

void InstallLog::Write(const std::string& text) {
  AcquireSRWLockExclusive(&lock_);
  if (file_ != INVALID_HANDLE_VALUE) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    const std::string entry = LogEntryText(LogStamp{now.wYear, now.wMonth, now.wDay, now.wHour,
                                                    now.wMinute, now.wSecond, now.wMilliseconds},
                                           text);
    DWORD written = 0;
    // A failed write loses this entry only; the installation goes on.
    WriteFile(file_, entry.data(), static_cast<DWORD>(entry.size()), &written, nullptr);
  }
  ReleaseSRWLockExclusive(&lock_);
}

void InstallLog::Close() {
  AcquireSRWLockExclusive(&lock_);
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  file_ = INVALID_HANDLE_VALUE;
  path_[0] = 0;
  ReleaseSRWLockExclusive(&lock_);
}
