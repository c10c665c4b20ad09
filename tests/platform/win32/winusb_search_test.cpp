// Where WinUsbTransport takes winusb.dll from: the system folder only, with a
// decoy of that name beside this program, which a plain
// LoadLibraryW(L"winusb.dll") searches first, and in the current folder, which
// it searches before the system folder when safe DLL search mode is off. A
// program of its own: once any winusb.dll is loaded, every later load of the
// name gets it.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/win32/winusb_transport.h"

namespace {

std::wstring ProgramFolder() {
  wchar_t path[MAX_PATH];
  std::wstring program(path, GetModuleFileNameW(nullptr, path, MAX_PATH));
  return program.substr(0, program.find_last_of(L'\\'));
}

std::wstring CurrentFolder() {
  wchar_t path[MAX_PATH];
  return std::wstring(path, GetCurrentDirectoryW(MAX_PATH, path));
}

std::wstring SystemFolder() {
  wchar_t path[MAX_PATH];
  return std::wstring(path, GetSystemDirectoryW(path, MAX_PATH));
}

std::wstring ModulePath(HMODULE module) {
  wchar_t path[MAX_PATH];
  return std::wstring(path, GetModuleFileNameW(module, path, MAX_PATH));
}

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string Narrow(const std::wstring& text) {
  std::string narrow;
  for (wchar_t c : text) narrow += c < 0x80 ? static_cast<char>(c) : '?';
  return narrow;
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// The path a decoy wrote into the marker file, or "" without one.
std::wstring MarkerText(const std::wstring& marker) {
  HANDLE file = CreateFileW(marker.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return L"";
  wchar_t text[MAX_PATH] = {};
  DWORD read = 0;
  ReadFile(file, text, sizeof(text) - sizeof(wchar_t), &read, nullptr);
  CloseHandle(file);
  return std::wstring(text, read / sizeof(wchar_t));
}

TEST(WinUsbLoad, OpenTakesTheSystemCopyAndNeverADecoy) {
  ASSERT_EQ(nullptr, GetModuleHandleW(L"winusb.dll"))
      << "loaded before Open: any load would get it";
  const std::wstring decoys[] = {ProgramFolder() + L"\\winusb.dll",
                                 CurrentFolder() + L"\\winusb.dll"};
  ASSERT_FALSE(SamePath(decoys[0], decoys[1])) << "run in a folder other than the program's";
  for (const std::wstring& decoy : decoys) ASSERT_TRUE(Exists(decoy)) << Narrow(decoy);
  const std::wstring marker = CurrentFolder() + L"\\decoy-loaded.txt";
  DeleteFileW(marker.c_str());
  ASSERT_TRUE(SetEnvironmentVariableW(L"ORLIX_WINUSB_DECOY_MARKER", marker.c_str()));

  WinUsbTransport transport;
  EXPECT_TRUE(transport.Open());
  EXPECT_EQ("", Narrow(MarkerText(marker))) << "a decoy was loaded";
  HMODULE loaded = GetModuleHandleW(L"winusb.dll");
  ASSERT_NE(nullptr, loaded);
  EXPECT_TRUE(SamePath(SystemFolder() + L"\\winusb.dll", ModulePath(loaded)))
      << Narrow(ModulePath(loaded));
  // The system's copy carries the transfers.
  const uint8_t start[] = {'S', 'T', 'R', '!'};
  EXPECT_TRUE(transport.SetLineState(3));
  EXPECT_TRUE(transport.Write(start, sizeof(start)));
  transport.Close();

  // Each decoy's load does show, and it serves nobody.
  for (const std::wstring& decoy : decoys) {
    SCOPED_TRACE(Narrow(decoy));
    DeleteFileW(marker.c_str());
    HMODULE module = LoadLibraryW(decoy.c_str());
    ASSERT_NE(nullptr, module);
    EXPECT_NE(loaded, module);
    EXPECT_TRUE(SamePath(decoy, MarkerText(marker)));
    WinUsbApi api;
    const char* missing = nullptr;
    ASSERT_TRUE(LoadWinUsbApi(module, api, missing));
    WINUSB_INTERFACE_HANDLE interfaceHandle = nullptr;
    EXPECT_FALSE(api.initialize(GetCurrentProcess(), &interfaceHandle));
    FreeLibrary(module);
  }
  DeleteFileW(marker.c_str());
  SetEnvironmentVariableW(L"ORLIX_WINUSB_DECOY_MARKER", nullptr);
}

}  // namespace
