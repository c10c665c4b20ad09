#include "engine/error_log.h"

#include "engine/printable_text.h"

void LogFailure(ErrorLog& log, const char* sourceFile, int32_t line, const char* description) {
  if (log.count >= ERROR_LOG_CAPACITY) return;
  ErrorRecord& record = log.records[log.count];
  record.sourceFile = sourceFile != nullptr ? sourceFile : "";
  record.description = description != nullptr ? description : "";
  record.line = line;
  record.cause.clear();
  ++log.count;
}

void LogFailure(ErrorLog& log, const char* sourceFile, int32_t line, const char* description,
                const std::string& cause) {
  if (log.count >= ERROR_LOG_CAPACITY) return;
  LogFailure(log, sourceFile, line, description);
  log.records[log.count - 1].cause = cause;
}

std::string FailureReportText(const ErrorLog& log, ReportForm form) {
  const bool page = form == ReportForm::RESULT_PAGE;
  const std::string end = page ? "\r\n" : "\n";
  std::string text;
  for (const ErrorRecord& record : FailureChain(log)) {
    if (page || !record.description.empty() || record.cause.empty()) {
      text += "Error Description: " + record.description + end;
    }
    if (!page && !record.cause.empty()) text += "Cause: " + record.cause + end;
    text += "Info: " + record.sourceFile + " (" + std::to_string(record.line) + ")" + end + end;
  }
  return text;
}

std::string FailureRecordsText(const ErrorLog& log) {
  std::string text;
  for (const ErrorRecord& record : FailureChain(log)) {
    std::string line = record.description.empty() ? "(no description)" : record.description;
    line += " (" + (record.sourceFile.empty() ? "?" : record.sourceFile) + " " +
            std::to_string(record.line) + ")";
    if (!record.cause.empty()) line += ": " + record.cause;
    text += PrintableText(line.data(), line.size()) + "\n";
  }
  return text;
}

std::string FailureCause(const ErrorLog& log) {
  const FailureChain chain(log);
  std::string sentence;
  for (uint32_t i = 0; i < chain.size(); ++i) {
    std::string part = chain[i].cause;
    // The innermost record's own words: a parser's message, a refusal.
    if (part.empty() && i + 1 == chain.size()) part = chain[i].description;
    if (!part.empty()) sentence += (sentence.empty() ? "" : ": ") + part;
  }
  for (uint32_t i = 0; sentence.empty() && i < chain.size(); ++i) {
    sentence = chain[i].description;
  }
  return sentence;
}

void FormatErrorReport(const ErrorLog& log, Utf16* destination, uint32_t capacity) {
  if (capacity == 0) return;
  const std::string text = FailureReportText(log, ReportForm::RESULT_PAGE);
  // 8-bit text widened byte by byte: each byte becomes the unit of its value,
  // never a code-page conversion. Cut at the capacity, wherever that falls.
  uint32_t used = 0;
  for (size_t i = 0; i < text.size() && used + 1 < capacity; ++i) {
    destination[used++] = static_cast<Utf16>(static_cast<unsigned char>(text[i]));
  }
  destination[used] = 0;
}

void ClearErrorLog(ErrorLog& log) {
  while (log.count > 0) log.records[--log.count] = ErrorRecord{};
}
