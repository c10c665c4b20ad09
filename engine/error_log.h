#pragma once
// The list of failure records and the report shown at the end. One writer (the
// install worker) and, afterwards, one reader (the front end); the order
// between them is given by the front end's notifications.
#include <cstdint>
#include <string>

#include "engine/text16.h"

struct ErrorRecord {
  char* sourceFile;   // owned copy
  char* description;  // owned copy
  int32_t line;
  // What failed, in words for people: the step, the partition and block, the
  // system's own words. Owned copy; null when the site gave none. The report
  // of the result page does not show it; logs and the command line do.
  char* cause;
};

constexpr uint32_t ERROR_LOG_CAPACITY = 100;

// Zero-initialised: ErrorLog log{};
struct ErrorLog {
  ErrorRecord records[ERROR_LOG_CAPACITY];
  uint32_t count;
};

// Adds one record, or nothing once the log holds 100.
void LogFailure(ErrorLog& log, const char* sourceFile, int32_t line, const char* description);
// The same with the failure's cause beside its description.
void LogFailure(ErrorLog& log, const char* sourceFile, int32_t line, const char* description,
                const std::string& cause);

// The records newest first, as the report lists them; read-only.
class FailureChain {
 public:
  explicit FailureChain(const ErrorLog& log) : log_(log) {}
  uint32_t size() const { return log_.count; }
  // 0 is the newest record.
  const ErrorRecord& operator[](uint32_t i) const { return log_.records[log_.count - 1 - i]; }

 private:
  const ErrorLog& log_;
};

// Writes every record, newest first, into destination (capacity units, the NUL
// included); the log keeps its records.
void FormatErrorReport(const ErrorLog& log, Utf16* destination, uint32_t capacity);

// Releases every record; the log is empty afterwards.
void ClearErrorLog(ErrorLog& log);

// Records a failure at the calling site.
#define LOG_FAILURE(log, description) LogFailure((log), __FILE__, __LINE__, (description))

// The same with its cause, an expression evaluated only when recording.
#define LOG_FAILURE_BECAUSE(log, description, cause) \
  LogFailure((log), __FILE__, __LINE__, (description), (cause))

// One protocol step: when it fails, records at this line and ends the calling
// function with false.
#define FAIL_UNLESS(log, step, description) \
  do {                                      \
    if (!(step)) {                          \
      LOG_FAILURE(log, description);        \
      return false;                         \
    }                                       \
  } while (0)

#define FAIL_UNLESS_BECAUSE(log, step, description, cause) \
  do {                                                     \
    if (!(step)) {                                         \
      LOG_FAILURE_BECAUSE(log, description, cause);        \
      return false;                                        \
    }                                                      \
  } while (0)
