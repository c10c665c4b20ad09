#pragma once
// Runs the real install worker in a test process against the virtual phone:
// a package folder, the stand-in boot tool, a window that plays the pages, and
// the phone as a host process.
#include <windows.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/pattern_bytes.h"

// Host path <-> the path a Windows program sees (drive Z: is the host root).
std::wstring HostToWindowsPath(const std::string& hostPath);

bool WriteHostFile(const std::string& hostPath, const std::vector<uint8_t>& bytes);
bool WriteHostFile(const std::string& hostPath, const std::string& text);
bool ReadHostFile(const std::string& hostPath, std::vector<uint8_t>& bytes);
std::string ReadHostText(const std::string& hostPath);
bool HostFileExists(const std::string& hostPath);
bool WaitForHostFile(const std::string& hostPath, DWORD limitMs);

// A fresh, empty folder for one test: <work root>/<name>.
std::string FreshWorkFolder(const std::string& name);

// Starts a host program (not waitable from here: it reports through files).
bool StartHostProgram(const std::string& program, const std::vector<std::string>& arguments);

struct PageMessage {
  UINT message;
  WPARAM wParam;
};
bool operator==(const PageMessage& a, const PageMessage& b);
void PrintTo(const PageMessage& message, std::ostream* out);

struct WorkerRun {
  bool ended;  // the worker thread ended within the limit
  std::vector<PageMessage> messages;
  DWORD elapsedMs;  // from the worker's start to its end (or the limit)
};

// Prepares the process-wide state as start-up would (AppDirectory with the
// stand-in boot tool in it, the two page events, the current directory), runs
// InstallThreadProc on its own thread and plays the pages: layout loaded ->
// the connect page opens, connected -> the progress page opens. Returns when
// the worker has ended or limitMs has passed.
struct WorkerSetup {
  std::string packageFolder;  // becomes the current directory
  std::string toolFolder;     // AppDirectory; rapitool.exe is copied there unless missingTool
  std::string toolLog;        // ORLIX_RAPITOOL_LOG
  bool missingTool = false;
  bool cancelBeforeConnect = false;
};
WorkerRun RunWorker(const WorkerSetup& setup, DWORD limitMs);

// The descriptions of the error log, newest first; empties the log.
std::vector<std::string> TakeErrorChain();

// Command words the stand-in boot tool recorded, in order.
std::vector<std::string> ToolCommands(const std::string& toolLog);
