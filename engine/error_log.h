#pragma once
// The process-wide list of failure records and the report shown on the last
// page. One writer (the install worker) and, afterwards, one reader (the result
// page); the order between them is given by the worker's window messages.
#include <cstdint>

#include "engine/text16.h"

struct ErrorRecord {
  char* sourceFile;   // owned copy
  char* description;  // owned copy
  int32_t line;
};

constexpr uint32_t ERROR_LOG_CAPACITY = 100;

struct ErrorLog {
  ErrorRecord records[ERROR_LOG_CAPACITY];
  uint32_t count;
};

extern ErrorLog ProcessErrorLog;

// Adds one record, or nothing once the log holds 100.
void LogFailure(const char* sourceFile, int32_t line, const char* description);

// Writes every record, newest first, into destination (capacity units, the NUL
// included) and empties the log.
void FormatErrorReport(Utf16* destination, uint32_t capacity);

uint32_t ErrorLogCount();

// Records a failure at the calling site.
#define LOG_FAILURE(description) LogFailure(__FILE__, __LINE__, (description))
