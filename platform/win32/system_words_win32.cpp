/*
 * Turns Win32 error codes and system paths into UTF-8 text.
 */
#include "platform/win32/system_words_win32.h"

#include "engine/text16.h"

std::string SystemWords(DWORD error) {
  wchar_t* message = nullptr;
  const DWORD units = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::string words;
  if (units > 0 && message != nullptr) {
    words = Utf8FromUtf16(reinterpret_cast<const Utf16*>(message));
    // "Access is denied.\r\n" loses its last three characters here, so that the code can follow on
    // the same line.
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' ' ||
                              words.back() == '.')) {
      words.pop_back();
    }
  }
  // The system allocated this buffer because of FORMAT_MESSAGE_ALLOCATE_BUFFER, and it must be
  // released with LocalFree.
  if (message != nullptr) LocalFree(message);
  const std::string code = "error " + std::to_string(error);
  return words.empty() ? code : words + " (" + code + ")";
}

std::string Utf8OfPath(const wchar_t* path) {
  return Utf8FromUtf16(reinterpret_cast<const Utf16*>(path));
}
