#pragma once
// Shared pieces of the link tests: the error log as a list, scratch
// directories, and a device link whose reader thread reads a scripted phone.
#include <windows.h>

#include <string>
#include <vector>

#include "engine/device_link.h"
#include "tests/link/scripted_transport.h"

struct LoggedFailure {
  std::string sourceFile;
  std::string description;
  int32_t line;
};

// The records, oldest first; the log is empty afterwards.
std::vector<LoggedFailure> TakeFailures();
// Just the descriptions, oldest first; the log is empty afterwards.
std::vector<std::string> TakeDescriptions();

// A new empty directory under the temporary directory, unique in the run.
std::wstring MakeScratchDirectory();
std::wstring DirectoryOfThisProgram();
bool WriteFileBytes(const std::wstring& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> PatternBytes(uint32_t count);
std::string Bytes(std::initializer_list<uint8_t> bytes);

// Waits (at most about 10 s) until the reader has given up after a failed read.
bool WaitForReaderEnd(const DeviceLink& link);

// A link made by CreateDeviceLink on a ScriptedTransport; StartReader is left
// to the test. The reader, if still running, is ended by a scripted failure.
class LiveLink {
 public:
  LiveLink();
  ~LiveLink();
  LiveLink(const LiveLink&) = delete;
  LiveLink& operator=(const LiveLink&) = delete;

  ScriptedTransport phone;
  DeviceLink* link;
};
