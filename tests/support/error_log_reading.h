#pragma once
// Reading and emptying an error log from tests.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/error_log.h"

struct LoggedFailure {
  std::string sourceFile;
  std::string description;
  int32_t line;
  std::string cause;
};

// The records, oldest first; the log is empty afterwards.
std::vector<LoggedFailure> TakeFailures(ErrorLog& log);
// Just the descriptions, oldest first; the log is empty afterwards.
std::vector<std::string> TakeDescriptions(ErrorLog& log);
// The descriptions newest first, as the report lists them; the log is kept.
std::vector<std::string> ErrorChain(const ErrorLog& log);
// The causes newest first, "" for a record without one; the log is kept.
std::vector<std::string> CauseChain(const ErrorLog& log);
// The report as FormatErrorReport writes it into a buffer of capacity units;
// the log is kept.
std::u16string ReportOf(const ErrorLog& log, uint32_t capacity = 65536);
