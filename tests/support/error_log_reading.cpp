#include "tests/support/error_log_reading.h"

std::vector<LoggedFailure> TakeFailures(ErrorLog& log) {
  std::vector<LoggedFailure> failures;
  for (uint32_t i = 0; i < log.count; ++i) {
    const ErrorRecord& record = log.records[i];
    failures.push_back({record.sourceFile, record.description, record.line, record.cause});
  }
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
  for (const ErrorRecord& record : FailureChain(log)) chain.push_back(record.description);
  return chain;
}

std::vector<std::string> CauseChain(const ErrorLog& log) {
  std::vector<std::string> chain;
  for (const ErrorRecord& record : FailureChain(log)) chain.push_back(record.cause);
  return chain;
}

std::u16string ReportOf(const ErrorLog& log, uint32_t capacity) {
  // The fill holds no zero, so the returned string ends where FormatErrorReport wrote its
  // terminator.
  std::vector<Utf16> buffer(capacity + 1, u'#');
  FormatErrorReport(log, buffer.data(), capacity);
  return std::u16string(buffer.data());
}
