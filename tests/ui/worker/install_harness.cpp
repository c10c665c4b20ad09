#include "tests/ui/worker/install_harness.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/error_log_reading.h"
#include "ui/app_state.h"
#include "ui/install_thread.h"
#include "ui/page_caption.h"

namespace fs = std::filesystem;

std::wstring HostToWindowsPath(const std::string& hostPath) {
  std::wstring path = L"Z:";
  for (unsigned char c : hostPath) path += c == '/' ? L'\\' : static_cast<wchar_t>(c);
  return path;
}

bool WriteHostFile(const std::string& hostPath, const std::vector<uint8_t>& bytes) {
  std::ofstream out(fs::path(HostToWindowsPath(hostPath)), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return static_cast<bool>(out);
}

bool WriteHostFile(const std::string& hostPath, const std::string& text) {
  return WriteHostFile(hostPath, std::vector<uint8_t>(text.begin(), text.end()));
}

bool ReadHostFile(const std::string& hostPath, std::vector<uint8_t>& bytes) {
  std::ifstream in(fs::path(HostToWindowsPath(hostPath)), std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

std::string ReadHostText(const std::string& hostPath) {
  std::vector<uint8_t> bytes;
  if (!ReadHostFile(hostPath, bytes)) return std::string();
  return std::string(bytes.begin(), bytes.end());
}

bool HostFileExists(const std::string& hostPath) {
  return GetFileAttributesW(HostToWindowsPath(hostPath).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool WaitForHostFile(const std::string& hostPath, DWORD limitMs) {
  const DWORD start = GetTickCount();
  while (!HostFileExists(hostPath)) {
    if (GetTickCount() - start > limitMs) return false;
    Sleep(20);
  }
  return true;
}

std::string FreshWorkFolder(const std::string& name) {
  const std::string folder = std::string(ORLIX_E2E_WORK) + "/" + name;
  std::error_code ignored;
  fs::remove_all(fs::path(HostToWindowsPath(folder)), ignored);
  fs::create_directories(fs::path(HostToWindowsPath(folder)), ignored);
  return folder;
}

bool StartHostProgram(const std::string& program, const std::vector<std::string>& arguments) {
  std::wstring commandLine = L"\"" + std::wstring(program.begin(), program.end()) + L"\"";
  for (const auto& argument : arguments) {
    commandLine += L" \"" + std::wstring(argument.begin(), argument.end()) + L"\"";
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  const std::wstring image = HostToWindowsPath(program);
  if (!CreateProcessW(image.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

bool operator==(const PageMessage& a, const PageMessage& b) {
  return a.message == b.message && a.wParam == b.wParam;
}

void PrintTo(const PageMessage& message, std::ostream* out) {
  const char* name = message.message == WM_INSTALL_CONNECTED       ? "CONNECTED"
                     : message.message == WM_INSTALL_FINISHED      ? "FINISHED"
                     : message.message == WM_INSTALL_LAYOUT_LOADED ? "LAYOUT_LOADED"
                                                                   : "other";
  *out << name << "(" << message.wParam << ")";
}

namespace {

WorkerRun* ActiveRun = nullptr;

// Plays the pages: the readme page's Next opens the connect page, the connect
// page's success opens the progress page.
LRESULT CALLBACK PagesWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INSTALL_LAYOUT_LOADED:
    case WM_INSTALL_CONNECTED:
    case WM_INSTALL_FINISHED:
      ActiveRun->messages.push_back({message, wParam});
      if (message == WM_INSTALL_LAYOUT_LOADED && wParam != 0) SetEvent(ConnectPageShown);
      if (message == WM_INSTALL_CONNECTED && wParam != 0) SetEvent(ProgressPageShown);
      return 0;
    case WM_INSTALL_CAPTION:
      ShowPostedCaption(window, lParam);
      return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

WorkerRun RunWorker(const WorkerSetup& setup, DWORD limitMs) {
  WorkerRun run = {false, {}, 0};
  ActiveRun = &run;

  const std::wstring toolFolder = HostToWindowsPath(setup.toolFolder);
  CreateDirectoryW(toolFolder.c_str(), nullptr);
  if (!setup.missingTool) {
    CopyFileW(HostToWindowsPath(ORLIX_RAPITOOL_STANDIN).c_str(),
              (toolFolder + L"\\rapitool.exe").c_str(), FALSE);
  }
  lstrcpynW(AppDirectory, toolFolder.c_str(), APP_DIRECTORY_UNITS);
  SetEnvironmentVariableW(L"ORLIX_RAPITOOL_LOG", HostToWindowsPath(setup.toolLog).c_str());
  SetCurrentDirectoryW(HostToWindowsPath(setup.packageFolder).c_str());
  if (setup.cancelBeforeConnect) InstallCancelled = 1;

  ProgressPageShown = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ConnectPageShown = CreateEventW(nullptr, FALSE, FALSE, nullptr);

  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = PagesWindowProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"OrlixTestPages";
  RegisterClassW(&windowClass);
  HWND pages = CreateWindowW(L"OrlixTestPages", L"pages", WS_OVERLAPPED, 0, 0, 10, 10, nullptr,
                             nullptr, windowClass.hInstance, nullptr);
  CurrentPageWindow = pages;

  HANDLE worker = CreateThread(nullptr, 0, InstallThreadProc, nullptr, 0, nullptr);
  const DWORD start = GetTickCount();
  while (worker != nullptr) {
    const DWORD elapsed = GetTickCount() - start;
    if (elapsed >= limitMs) break;
    const DWORD wait = MsgWaitForMultipleObjects(1, &worker, FALSE, limitMs - elapsed, QS_ALLINPUT);
    if (wait == WAIT_OBJECT_0) {
      run.ended = true;
      break;
    }
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }
  run.elapsedMs = GetTickCount() - start;
  ActiveRun = nullptr;
  return run;
}

std::vector<std::string> TakeErrorChain() { return ErrorChain(ProcessErrorLog); }

std::vector<std::string> ToolCommands(const std::string& toolLog) {
  std::vector<std::string> commands;
  const std::string text = ReadHostText(toolLog);
  size_t lineStart = 0;
  while (lineStart < text.size()) {
    size_t lineEnd = text.find('\n', lineStart);
    if (lineEnd == std::string::npos) lineEnd = text.size();
    const std::string line = text.substr(lineStart, lineEnd - lineStart);
    commands.push_back(line.substr(0, line.find('\t')));
    lineStart = lineEnd + 1;
  }
  return commands;
}
