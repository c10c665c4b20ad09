/*
 * Copies an error log's text into standard strings that tests can compare, turning null into "":
 * the Take functions walk the record array and then clear the log, while the chain functions go
 * through FailureChain and leave it intact.
 */
#include "tests/support/error_log_reading.h"

std::vector<LoggedFailure> TakeFailures(ErrorLog& log) {
  std::vector<LoggedFailure> failures;
  for (uint32_t i = 0; i < log.count; ++i) {
    const ErrorRecord& record = log.records[i];
    failures.push_back({record.sourceFile ? record.sourceFile : "",
                        record.description ? record.description : "", record.line,
                        record.cause ? record.cause : ""});
  }
  // The loop reads the records in place, so clearing has to wait until their text is copied.
  ClearErrorLog(log);
  return failures;
}

std::vector<std::string> TakeDescriptions(ErrorLog& log) {
  std::vector<std::string> descriptions;
  for (const LoggedFailure& failure : TakeFailures(log))
    descriptions.push_back(failure.description);
  return descriptions;
}

std::vector<std::string> ErrorChain(const ErrorLog& log) {
  std::vector<std::string> chain;
  const FailureChain records(log);
  for (uint32_t i = 0; i < records.size(); ++i) {
    chain.push_back(records[i].description ? records[i].description : "");
  }
  return chain;
}

std::vector<std::string> CauseChain(const ErrorLog& log) {
  std::vector<std::string> chain;
  const FailureChain records(log);
  for (uint32_t i = 0; i < records.size(); ++i) {
    chain.push_back(records[i].cause ? records[i].cause : "");
  }
  return chain;
}

std::u16string ReportOf(const ErrorLog& log, uint32_t capacity) {
  // The fill holds no zero, so the returned string ends where FormatErrorReport wrote its
  // terminator.
  std::vector<Utf16> buffer(capacity + 1, u'#');
  FormatErrorReport(log, buffer.data(), capacity);
  return std::u16string(buffer.data());
}
