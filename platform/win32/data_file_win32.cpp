#include "platform/win32/data_file_win32.h"

#include "platform/win32/layout_files_win32.h"
#include "platform/win32/system_words_win32.h"

// A device or a pipe in place of the file the layout measured is closed at
// once: it would be read as nothing, or never end.
bool Win32DataFile::Open(const Utf16* path) {
  file_ = CreateFileW(reinterpret_cast<const wchar_t*>(path), GENERIC_READ, FILE_SHARE_READ,
                      nullptr, OPEN_EXISTING, 0, nullptr);
  if (file_ == INVALID_HANDLE_VALUE) {
    problem_ = SystemWords(GetLastError());
    return false;
  }
  const char* special = SpecialDataPathProblem(KindOfFileType(GetFileType(file_)));
  if (special == nullptr) return true;
  problem_ = std::string("it ") + special;
  Close();
  return false;
}

bool Win32DataFile::Size(uint64_t& size) {
  LARGE_INTEGER full;
  if (!GetFileSizeEx(file_, &full)) {
    problem_ = SystemWords(GetLastError());
    return false;
  }
  size = static_cast<uint64_t>(full.QuadPart);
  return true;
}

bool Win32DataFile::Read(uint8_t* buffer, uint32_t length) {
  DWORD delivered = 0;
  if (!ReadFile(file_, buffer, length, &delivered, nullptr)) {
    problem_ = SystemWords(GetLastError());
    return false;
  }
  // ReadFile succeeds with fewer bytes at the end of the file: 100 delivered of 512 asked is a
  // failure here.
  if (delivered != length) problem_ = "the file ended early";
  return delivered == length;
}

// A move past the end succeeds; the next read says that the file ended.
bool Win32DataFile::Skip(uint64_t length) {
  LARGE_INTEGER distance;
  distance.QuadPart = static_cast<LONGLONG>(length);
  if (SetFilePointerEx(file_, distance, nullptr, FILE_CURRENT)) return true;
  problem_ = SystemWords(GetLastError());
  return false;
}

void Win32DataFile::Close() {
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  file_ = INVALID_HANDLE_VALUE;
}
