#include "platform/win32/windows_version_win32.h"

#include <windows.h>

#include "platform/win32/system_words_win32.h"

namespace {

using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOEXW*);

}  // namespace

// GetVersionEx reports what the manifest declares; the system's own record
// tells the truth.
std::string WindowsVersionText() {
  OSVERSIONINFOEXW version = {};
  version.dwOSVersionInfoSize = sizeof version;
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  auto getVersion = ntdll == nullptr
                        ? nullptr
                        : reinterpret_cast<RtlGetVersionFunction>(
                              reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
  if (getVersion == nullptr || getVersion(&version) != 0) return "Windows, version unknown";
  char text[64];
  wsprintfA(text, "Windows %lu.%lu build %lu", version.dwMajorVersion, version.dwMinorVersion,
            version.dwBuildNumber);
  std::string line = text;
  if (version.szCSDVersion[0] != 0) line += ", " + Utf8OfPath(version.szCSDVersion);
  BOOL wow64 = FALSE;
  if (IsWow64Process(GetCurrentProcess(), &wow64)) line += wow64 ? ", 64-bit" : ", 32-bit";
  return line;
}
