/*
 * Helpers shared by the link tests. Log records are copied out, and formatting a report then
 * empties the log; files and scratch directories are made with plain Win32 calls. LiveLink pairs a
 * device link with a scripted phone, and its destructor ends the reader before it frees the memory
 * that the reader uses.
 */
#include "tests/link/link_support.h"

#include <atomic>

#include "engine/error_log.h"

std::vector<LoggedFailure> TakeFailures() {
  std::vector<LoggedFailure> failures;
  for (uint32_t i = 0; i < ProcessErrorLog.count; ++i) {
    const ErrorRecord& record = ProcessErrorLog.records[i];
    failures.push_back({record.sourceFile ? record.sourceFile : "",
                        record.description ? record.description : "", record.line});
  }
  // FormatErrorReport is called only because it empties the log; its text is dropped. The records
  // must be copied before this.
  std::vector<Utf16> scratch(ERROR_LOG_CAPACITY * 512);
  FormatErrorReport(scratch.data(), static_cast<uint32_t>(scratch.size()));
  return failures;
}

std::vector<std::string> TakeDescriptions() {
  std::vector<std::string> descriptions;
  for (const LoggedFailure& failure : TakeFailures()) descriptions.push_back(failure.description);
  return descriptions;
}

std::wstring MakeScratchDirectory() {
  static std::atomic<int> counter{0};
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  for (;;) {
    std::wstring path = std::wstring(temp) + L"orlix-link-" +
                        std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(counter++);
    // The number grows with every attempt, so a directory left behind under the same process id is
    // passed over. Other errors give an empty path.
    if (CreateDirectoryW(path.c_str(), nullptr)) return path;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return std::wstring();
  }
}

std::wstring DirectoryOfThisProgram() {
  wchar_t path[MAX_PATH];
  const DWORD units = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring text(path, units);
  return text.substr(0, text.find_last_of(L'\\'));
}

bool WriteFileBytes(const std::wstring& path, const std::vector<uint8_t>& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  // An empty vector succeeds without a write and leaves a file of zero bytes.
  const bool ok = bytes.empty() || (WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()),
                                              &written, nullptr) &&
                                    written == bytes.size());
  CloseHandle(file);
  return ok;
}

std::vector<uint8_t> PatternBytes(uint32_t count) {
  std::vector<uint8_t> bytes(count);
  uint32_t x = 12345;
  for (uint32_t i = 0; i < count; ++i) {
    // The start value is fixed, so every call yields the same bytes and a shorter result is a
    // prefix of a longer one.
    x = x * 1664525u + 1013904223u;
    bytes[i] = static_cast<uint8_t>(x >> 24);
  }
  return bytes;
}

std::string Bytes(std::initializer_list<uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

LiveLink::LiveLink() : link(CreateDeviceLink()) { link->transport = &phone; }

bool WaitForReaderEnd(const DeviceLink& link) {
  for (int i = 0; i < 1000 && !link.readerEnded.load(); ++i) Sleep(10);
  return link.readerEnded.load();
}

LiveLink::~LiveLink() {
  if (link->readerThread != nullptr) {
    // The scripted failure releases a reader that is blocked in Read.
    phone.FeedFailure();
    WaitForReaderEnd(*link);
    StopReader(*link);
  }
  delete[] link->ring.storage;
  delete link;
}
