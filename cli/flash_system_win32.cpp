#include <windows.h>

#include <string>

#include "cli/flash_system.h"
#include "platform/win32/clock_win32.h"
#include "platform/win32/data_file_win32.h"
#include "platform/win32/layout_files_win32.h"
#include "platform/win32/link_threads_win32.h"
#include "platform/win32/rapitool_launcher.h"
#include "platform/win32/serial_transport.h"
#include "platform/win32/transport_choice_win32.h"

namespace {

constexpr uint32_t DIRECTORY_UNITS = 512;

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  const int units =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], units);
  return wide;
}

// rapitool.exe is taken from beside the program, as the installer takes it.
void ProgramDirectory(wchar_t (&directory)[DIRECTORY_UNITS]) {
  directory[0] = 0;
  const DWORD length = GetModuleFileNameW(nullptr, directory, DIRECTORY_UNITS - 1);
  if (length == 0 || length >= DIRECTORY_UNITS - 1) {
    directory[0] = 0;
    return;
  }
  for (DWORD i = length; i > 0; --i) {
    if (directory[i - 1] == L'\\') {
      directory[i - 1] = 0;
      return;
    }
  }
  directory[0] = 0;
}

class Win32FlashSystem final : public FlashSystem {
 public:
  Win32FlashSystem() { ProgramDirectory(programDirectory); }

  InstallSystem Services() override {
    TransportSource& source = named != nullptr ? static_cast<TransportSource&>(chosen) : search;
    return InstallSystem{layoutFiles, dataFile, threads, clock, bootTool, source};
  }
  std::string DeviceName() override {
    if (!deviceName.empty()) return deviceName;
    const std::wstring opened = search.OpenedDeviceName();
    const std::string found = Utf8FromUtf16(reinterpret_cast<const Utf16*>(opened.c_str()));
    return found.empty() ? "the phone" : found;
  }
  std::string ConnectHint() override { return std::string(); }

  struct ChosenTransport final : TransportSource {
    Transport* CreateTransport() override { return transport; }
    Transport* transport = nullptr;
  };

  wchar_t programDirectory[DIRECTORY_UNITS];
  Win32LayoutFiles layoutFiles;
  Win32DataFile dataFile;
  Win32LinkThreads threads;
  Win32Clock clock;
  RapiToolLauncher bootTool{programDirectory, DIRECTORY_UNITS};
  Win32TransportChoice search;
  ChosenTransport chosen;
  SerialTransport* named = nullptr;
  std::string deviceName;
};

}  // namespace

FlashSystem* MakeFlashSystem(const FlashOptions& options, FILE*, std::string& problem) {
  if (options.port.compare(0, 4, "tcp:") == 0) {
    problem = "--port tcp:HOST:PORT is for the virtual phone on Linux; name a serial device";
    return nullptr;
  }
  auto* system = new Win32FlashSystem;
  if (!options.port.empty()) {
    system->named = new SerialTransport(Wide(options.port));
    system->chosen.transport = system->named;
    system->deviceName = options.port;
  }
  return system;
}

bool EnterPackageFolder(const std::string& folder) {
  const std::wstring wide = Wide(folder);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         SetCurrentDirectoryW(wide.c_str()) != 0;
}
