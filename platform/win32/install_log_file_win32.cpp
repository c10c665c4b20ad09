/*
 * Creates the log file and appends a time-stamped entry for each Write. Open and OpenAt close the
 * earlier log, settle on a full path and hand it to Create, which stores handle and path together.
 * lock_ keeps Write from using a handle that Close is closing.
 */
#include "platform/win32/install_log_file_win32.h"

#include <cwchar>

#include "engine/log_text.h"

// sizeof takes in the terminating zero, so the wide copy ends with one too.
const wchar_t* InstallLogFileName() {
  static wchar_t name[sizeof INSTALL_LOG_NAME];
  // ASCII: each byte widens to its unit.
  for (size_t i = 0; i < sizeof INSTALL_LOG_NAME; ++i) name[i] = INSTALL_LOG_NAME[i];
  return name;
}

// The file is created before the lock is taken, so a writer waits only for the swap. Others may
// read the log while it is open.
bool Win32InstallLogFile::Create(const wchar_t* path) {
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

bool Win32InstallLogFile::OpenAt(const wchar_t* path) {
  Close();
  wchar_t full[INSTALL_LOG_PATH_UNITS];
  const DWORD length = GetFullPathNameW(path, INSTALL_LOG_PATH_UNITS, full, nullptr);
  // When the buffer is too small the call returns the size it needs, so a length at or above the
  // capacity means no usable path.
  return length > 0 && length < INSTALL_LOG_PATH_UNITS && Create(full);
}

bool Win32InstallLogFile::Open(const wchar_t* name) {
  Close();
  wchar_t path[INSTALL_LOG_PATH_UNITS];
  // The full path, so that the result page can say where the log is.
  DWORD length = GetFullPathNameW(name, INSTALL_LOG_PATH_UNITS, path, nullptr);
  if (length > 0 && length < INSTALL_LOG_PATH_UNITS && Create(path)) return true;
  // Room for the name and its terminator is set aside first. With 292 units and an 11-letter name,
  // nameUnits is 12 and the folder must stay below 280: 279 + 11 + 1 = 291 units fit.
  const DWORD nameUnits = static_cast<DWORD>(wcslen(name)) + 1;
  if (nameUnits >= INSTALL_LOG_PATH_UNITS) return false;
  length = GetTempPathW(INSTALL_LOG_PATH_UNITS - nameUnits, path);
  if (length == 0 || length >= INSTALL_LOG_PATH_UNITS - nameUnits) return false;
  wcscpy(path + length, name);
  return Create(path);
}

void Win32InstallLogFile::Write(const std::string& text) {
  // Held through the write, so entries from several threads do not mix; without an open file the
  // entry is dropped.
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

void Win32InstallLogFile::Close() {
  AcquireSRWLockExclusive(&lock_);
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  file_ = INVALID_HANDLE_VALUE;
  path_[0] = 0;
  ReleaseSRWLockExclusive(&lock_);
}
