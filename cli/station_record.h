#pragma once
// The station's record: one JSON line per finished phone, appended and
// forced to the disk before the next phone is taken, so that a crash or a
// power cut loses no finished phone's line.
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

struct StationEntry {
  std::string time;  // UTC, ISO 8601 to the second
  std::string device;
  std::string usbId;  // VID:PID
  std::string serial;
  std::string result;  // "flashed", "failed" or "stopped"
  std::string cause;   // empty for none
  uint64_t bytes = 0;
  uint64_t elapsedMs = 0;
  std::string package;         // the package folder or zip
  std::string flashCfgSha256;  // empty when it could not be read
};

std::string StationEntryLine(const StationEntry& entry);
// Now, as StationEntry::time gives it.
std::string UtcTimeNow();

class StationRecord {
 public:
  ~StationRecord();
  // Appends to path, made when missing; false with its path and the
  // system's words.
  bool Open(const std::string& path, std::string& problem);
  // The line, on the disk when this returns true; false with the words, and
  // every later Add fails too.
  bool Add(const StationEntry& entry, std::string& problem);

 private:
  std::mutex lock_;
  std::string path_;
  FILE* file_ = nullptr;
  bool failed_ = false;
};
