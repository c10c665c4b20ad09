#include "platform/win32/utf8_win32.h"

#include <windows.h>

std::wstring WideFromUtf8(const char* text, size_t length) {
  const int bytes = static_cast<int>(length);
  const int units = bytes == 0 ? 0 : MultiByteToWideChar(CP_UTF8, 0, text, bytes, nullptr, 0);
  std::wstring wide(static_cast<size_t>(units), L'\0');
  if (units > 0) MultiByteToWideChar(CP_UTF8, 0, text, bytes, &wide[0], units);
  return wide;
}
