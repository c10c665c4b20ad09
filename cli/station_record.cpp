#include "cli/station_record.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "cli/json_events.h"

namespace {

// The system's cache written out, so that the line survives a power cut.
bool ToDisk(FILE* file) {
#ifdef _WIN32
  return _commit(_fileno(file)) == 0;
#else
  return fsync(fileno(file)) == 0;
#endif
}

}  // namespace

std::string StationEntryLine(const StationEntry& entry) {
  auto text = [](const std::string& value) {
    return value.empty() ? JsonEvent() : JsonEvent(value);
  };
  const JsonEvent line = {
      {"time", entry.time},       {"device", entry.device},
      {"usbId", entry.usbId},     {"serial", text(entry.serial)},
      {"result", entry.result},   {"cause", text(entry.cause)},
      {"bytes", entry.bytes},     {"elapsedMs", entry.elapsedMs},
      {"package", entry.package}, {"flashCfgSha256", text(entry.flashCfgSha256)}};
  return JsonLine(line);
}

std::string UtcTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm parts = {};
#ifdef _WIN32
  gmtime_s(&parts, &now);
#else
  gmtime_r(&now, &parts);
#endif
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

StationRecord::~StationRecord() {
  if (file_ != nullptr) fclose(file_);
}

bool StationRecord::Open(const std::string& path, std::string& problem) {
  path_ = path;
#ifdef _WIN32
  file_ = fopen(path.c_str(), "ab");
#else
  // Not handed on to the boot tools the station runs.
  file_ = fopen(path.c_str(), "abe");
#endif
  if (file_ != nullptr) return true;
  problem = "the record " + path + " cannot be opened: " + strerror(errno);
  return false;
}

bool StationRecord::Add(const StationEntry& entry, std::string& problem) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!failed_) {
    const std::string line = StationEntryLine(entry);
    errno = 0;
    failed_ = fwrite(line.data(), 1, line.size(), file_) != line.size() || fflush(file_) != 0 ||
              !ToDisk(file_);
    if (!failed_) return true;
    problem = "the record " + path_ +
              " cannot be written: " + (errno != 0 ? strerror(errno) : "the write failed");
    // What did not reach the disk is not left to go out later, half.
    clearerr(file_);
    return false;
  }
  problem = "the record " + path_ + " could not be written before";
  return false;
}
