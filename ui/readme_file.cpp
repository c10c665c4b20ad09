#include <windows.h>

#include <cstdlib>

#include "ui/pages.h"

uint32_t ReadReadmeFile(char** buffer) {
  *buffer = nullptr;
  // No sharing: a Readme.txt that another program holds open is not shown.
  HANDLE file = CreateFileA("Readme.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  DWORD size = GetFileSize(file, nullptr);
  // INVALID_FILE_SIZE is a failure, or a size whose terminator would not fit.
  if (size == 0 || size == INVALID_FILE_SIZE) {
    CloseHandle(file);
    return 0;
  }
  auto* text = static_cast<char*>(calloc(size + 1, 1));
  if (text == nullptr) {
    CloseHandle(file);
    return 0;
  }
  *buffer = text;
  DWORD read = 0;
  if (!ReadFile(file, text, size, &read, nullptr)) read = 0;
  CloseHandle(file);
  return read;
}
