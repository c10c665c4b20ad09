#include "platform/win32/layout_files_win32.h"

bool Win32LayoutFiles::OpenConfig() {
  // Other programs may keep the file open for reading and writing meanwhile.
  config_ = CreateFileW(L"flash.cfg", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  return config_ != INVALID_HANDLE_VALUE;
}

int32_t Win32LayoutFiles::ReadConfig(uint8_t* buffer, uint32_t capacity) {
  DWORD got = 0;
  if (!ReadFile(config_, buffer, capacity, &got, nullptr)) return -1;
  return static_cast<int32_t>(got);
}

void Win32LayoutFiles::CloseConfig() {
  CloseHandle(config_);
  config_ = INVALID_HANDLE_VALUE;
}

bool Win32LayoutFiles::MeasureDataFile(const Utf16* path, uint64_t& size) {
  // No sharing: the open fails while the file is open anywhere else.
  HANDLE file = CreateFileW(reinterpret_cast<const wchar_t*>(path), GENERIC_READ, 0, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER full;
  bool measured = GetFileSizeEx(file, &full) != 0;
  CloseHandle(file);
  if (!measured) return false;
  size = static_cast<uint64_t>(full.QuadPart);
  return true;
}

DataPathKind Win32LayoutFiles::QueryDataPath(const Utf16* path) {
  DWORD attributes = GetFileAttributesW(reinterpret_cast<const wchar_t*>(path));
  if (attributes == INVALID_FILE_ATTRIBUTES) return DataPathKind::MISSING;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return DataPathKind::DIRECTORY;
  return DataPathKind::FILE;
}
