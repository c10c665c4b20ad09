#include <windows.h>

#include <cstdio>
#include <string>

#include "cli/console.h"
#include "cli/flash_system.h"
#include "cli/json_events.h"
#include "engine/log_text.h"
#include "platform/win32/clock_win32.h"
#include "platform/win32/data_file_win32.h"
#include "platform/win32/install_log_file_win32.h"
#include "platform/win32/layout_files_win32.h"
#include "platform/win32/link_threads_win32.h"
#include "platform/win32/program_folder_win32.h"
#include "platform/win32/rapitool_launcher.h"
#include "platform/win32/system_words_win32.h"
#include "platform/win32/transport_choice_win32.h"
#include "platform/win32/usb_devices_win32.h"
#include "platform/win32/usb_id_transport.h"
#include "platform/win32/utf8_win32.h"
#include "platform/win32/windows_version_win32.h"

namespace {

constexpr uint32_t DIRECTORY_UNITS = 512;

// A candidate as --list --json gives it: Linux's fields where Windows has
// them, and the system's names and instance ids.
JsonEvent CandidateEvent(const Win32UsbCandidate& c) {
  auto text = [](const std::string& value) {
    return value.empty() ? JsonEvent() : JsonEvent(value);
  };
  return {{"event", "candidate"},
          {"route", c.route == Win32Route::WINUSB ? "bulk" : "serial"},
          {"path", text(c.path)},
          {"byId", JsonEvent()},
          {"vendor", text(c.vendor)},
          {"product", text(c.product)},
          {"serial", text(c.serial)},
          {"productName", JsonEvent()},
          {"manufacturer", text(c.manufacturer)},
          {"interface", c.interfaceNumber < 0 ? JsonEvent() : JsonEvent(c.interfaceNumber)},
          {"driver", text(c.service)},
          {"friendlyName", text(c.friendlyName)},
          {"description", text(c.description)},
          {"instanceId", c.instanceId},
          {"usbInstanceId", text(c.usbInstanceId)}};
}

// The system's device tree; false with the words when it cannot be read.
bool ListedCandidates(std::vector<Win32UsbCandidate>& candidates, std::string& problem) {
  DeviceTreeApi api;
  const char* missing = nullptr;
  if (!LoadDeviceTreeApi(api, missing)) {
    problem = std::string("the system's device tree cannot be read: ") + missing + " is missing";
    return false;
  }
  candidates = Win32UsbCandidates(api);
  return true;
}

class Win32FlashSystem final : public FlashSystem {
 public:
  // rapitool.exe is taken from beside the program, as the installer takes it.
  Win32FlashSystem() { ProgramFolder(programDirectory, DIRECTORY_UNITS); }

  InstallSystem Services(BootTool& prompt) override {
    BootTool& tool = runsBootTool ? static_cast<BootTool&>(bootTool) : prompt;
    return InstallSystem{&layoutFiles, &dataFile, &threads, &clock, &tool, transports};
  }
  bool HasBootTool() override { return runsBootTool; }
  bool CheckPort(std::string&) override { return true; }
  // COM5, com5 and \\.\COM5 are one port; a USB id is one device too.
  std::string DeviceKey() override {
    const std::string device = "\\\\.\\";
    const size_t start = port.compare(0, device.size(), device) == 0 ? device.size() : 0;
    std::string key;
    for (size_t i = start; i < port.size(); ++i) {
      const char c = port[i];
      key += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    return key;
  }
  bool NamedDevicePresent() override { return false; }
  std::vector<std::string> Hints() override {
    const UsbIdTransport* byId = transports->byId();
    if (byId == nullptr) return {};
    if (!byId->ambiguous().empty()) {
      std::string hint =
          "Several devices have these USB ids; name the phone with its serial number "
          "(--usb-id VID:PID:SERIAL) or with --port:";
      for (const Win32UsbCandidate& candidate : byId->ambiguous()) {
        hint += "\n  " + CandidateText(candidate);
      }
      return {hint};
    }
    if (byId->chosen().instanceId.empty()) {
      return {
          "No device with these USB ids appeared; 'orlix-flash.exe --list' shows what is "
          "there."};
    }
    return {};
  }
  // rapitool.exe runs without a console: no Ctrl+C reaches it, and it is
  // waited for as the installer waits for it.
  bool StopBootTool(StopSource) override { return false; }
  void WaitForBootTool() override {}
  void ReleaseDevice() override {}
  // Only a station's phones end while the program goes on, and it is not
  // offered here.
  void CloseDevice() override {}

  void CancelTransport() override { transports->Cancel(); }

  ~Win32FlashSystem() override { delete transports; }

  InstallLog& OpenLog(const std::string& path, const std::string& name) override {
    const bool opened = path.empty() ? log.Open(WideFromUtf8(name).c_str())
                                     : log.OpenAt(WideFromUtf8(path).c_str());
    logProblem.clear();
    if (!opened) logProblem = (path.empty() ? name : path) + ": " + SystemWords(GetLastError());
    return log;
  }

  std::string LogProblem() override { return logProblem; }
  std::string LogPath() override { return Utf8OfPath(log.Path()); }

  std::vector<std::string> AboutLines() override {
    wchar_t path[MAX_PATH + 1] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    wchar_t folder[MAX_PATH + 1] = {};
    GetCurrentDirectoryW(MAX_PATH, folder);
    return AboutLogLines("orlix-flash", Utf8OfPath(path), WindowsVersionText(), Utf8OfPath(folder));
  }

  wchar_t programDirectory[DIRECTORY_UNITS];
  Win32LayoutFiles layoutFiles;
  Win32DataFile dataFile;
  Win32LinkThreads threads;
  Win32Clock clock;
  RapiToolLauncher bootTool{programDirectory, DIRECTORY_UNITS};
  Win32TransportChoice* transports = nullptr;
  // rapitool.exe cannot tell several phones apart: it is not run for them.
  bool runsBootTool = true;
  Win32InstallLogFile log;
  std::string logProblem;
  std::string port;  // as the user named it
};

}  // namespace

std::string FromWhereTheUserIs(const std::string& path) {
  if (path.empty()) return path;
  wchar_t full[INSTALL_LOG_PATH_UNITS];
  const DWORD length =
      GetFullPathNameW(WideFromUtf8(path).c_str(), INSTALL_LOG_PATH_UNITS, full, nullptr);
  return length > 0 && length < INSTALL_LOG_PATH_UNITS ? Utf8OfPath(full) : path;
}

FlashSystem* MakeFlashSystem(const FlashOptions& options, bool severalPhones,
                             std::string& problem) {
  if (options.port.compare(0, 4, "tcp:") == 0) {
    problem = "--port tcp:HOST:PORT is for the virtual phone on Linux; name a serial device";
    return nullptr;
  }
  UsbDeviceId id;
  if (!options.usbId.empty() && !ParseUsbDeviceId(options.usbId, id, problem)) {
    problem = "--usb-id " + problem;
    return nullptr;
  }
  auto* system = new Win32FlashSystem;
  system->runsBootTool = !severalPhones;
  system->port = options.port.empty() ? options.usbId : options.port;
  system->transports = options.usbId.empty() ? new Win32TransportChoice(WideFromUtf8(options.port))
                                             : new Win32TransportChoice(id);
  return system;
}

int ListDevices(const FlashOptions& options) {
  std::vector<Win32UsbCandidate> candidates;
  std::string problem;
  if (!ListedCandidates(candidates, problem)) {
    PutText(stderr, "orlix-flash: " + problem + "\n");
  }
  if (options.json) {
    for (const Win32UsbCandidate& candidate : candidates) {
      PutText(stdout, JsonLine(CandidateEvent(candidate)));
    }
    ResultFields result;
    result.success = problem.empty();
    result.text = problem.empty() ? std::to_string(candidates.size()) + " candidates" : problem;
    PutText(stdout, JsonLine(ResultEvent(result, JsonEvent::array())));
  } else if (candidates.empty() && problem.empty()) {
    PutText(stdout, "No serial device or WinUSB interface that could be the phone is present.\n");
  } else {
    for (const Win32UsbCandidate& candidate : candidates) {
      PutText(stdout, CandidateText(candidate) + "\n");
    }
  }
  fflush(stdout);
  return problem.empty() ? EXIT_FLASHED : EXIT_FAILED;
}

bool AllPhones(std::vector<NamedPhone>& phones, std::string& problem) {
  std::vector<Win32UsbCandidate> candidates;
  std::vector<std::string> paths;
  if (!ListedCandidates(candidates, problem) || !EveryCandidatePath(candidates, paths, problem)) {
    problem = "--all: " + problem + "; 'orlix-flash.exe --list' shows what is there";
    return false;
  }
  for (const std::string& path : paths) phones.push_back(NamedPhone{path, ""});
  return true;
}

bool CheckPackageFolder(const std::string& folder, std::string& problem) {
  const DWORD attributes = GetFileAttributesW(WideFromUtf8(folder).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    problem = "the package folder " + folder + " cannot be found: " + SystemWords(GetLastError());
    return false;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    problem = "the package folder " + folder + " is a file; give the folder that holds flash.cfg";
    return false;
  }
  return true;
}

bool EnterPackageFolder(const std::string& folder) {
  return SetCurrentDirectoryW(WideFromUtf8(folder).c_str()) != 0;
}
