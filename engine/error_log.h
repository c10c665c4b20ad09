#pragma once
// The list of failure records and the report shown at the end. One writer (the
// install worker) and, afterwards, one reader (the front end); the order
// between them is given by the front end's notifications.
#include <cstdint>

#include "engine/text16.h"

struct ErrorRecord {
  char* sourceFile;   // owned copy
  char* description;  // owned copy
  int32_t line;
};

constexpr uint32_t ERROR_LOG_CAPACITY = 100;

// Zero-initialised: ErrorLog log{};
struct ErrorLog {
  ErrorRecord records[ERROR_LOG_CAPACITY];
  uint32_t count;
};

// Adds one record, or nothing once the log holds 100.
void LogFailure(ErrorLog& log, const char* sourceFile, int32_t line, const char* description);

// Writes every record, newest first, into destination (capacity units, the NUL
// included) and empties the log.
void FormatErrorReport(ErrorLog& log, Utf16* destination, uint32_t capacity);

// Records a failure at the calling site.
#define LOG_FAILURE(log, description) LogFailure((log), __FILE__, __LINE__, (description))

// One protocol step: when it fails, records at this line and ends the calling
// function with false.
#define FAIL_UNLESS(log, step, description) \
  do {                                      \
    if (!(step)) {                          \
      LOG_FAILURE(log, description);        \
      return false;                         \
    }                                       \
  } while (0)
