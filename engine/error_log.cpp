#include "engine/error_log.h"

#include <cstdlib>
#include <cstring>

namespace {

// A copy the record owns; null when memory is short, which the report shows as
// an empty text rather than losing the record.
char* CopyText(const char* text) {
  if (text == nullptr) text = "";
  size_t length = strlen(text);
  char* copy = static_cast<char*>(malloc(length + 1));
  if (copy != nullptr) memcpy(copy, text, length + 1);
  return copy;
}

// Appends to a bounded destination, keeping one unit for the NUL.
struct ReportWriter {
  Utf16* destination;
  uint32_t capacity;
  uint32_t used;

  void PutUnit(Utf16 unit) {
    if (used + 1 < capacity) destination[used++] = unit;
  }
  // 8-bit text widened byte by byte: each byte becomes the unit of its value,
  // never a code-page conversion.
  void PutNarrow(const char* text) {
    if (text == nullptr) return;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
      PutUnit(static_cast<Utf16>(*p));
    }
  }
  void PutDecimal(int32_t value) {
    // Through 64 bits so that the most negative value has a magnitude.
    int64_t wide = value;
    if (wide < 0) {
      PutUnit(u'-');
      wide = -wide;
    }
    char digits[12];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + wide % 10);
      wide /= 10;
    } while (wide != 0);
    while (n > 0) PutUnit(static_cast<Utf16>(digits[--n]));
  }
};

}  // namespace

void LogFailure(ErrorLog& log, const char* sourceFile, int32_t line, const char* description) {
  if (log.count >= ERROR_LOG_CAPACITY) return;
  ErrorRecord& record = log.records[log.count];
  record.sourceFile = CopyText(sourceFile);
  record.description = CopyText(description);
  record.line = line;
  record.cause = nullptr;
  ++log.count;
}

void LogFailure(ErrorLog& log, const char* sourceFile, int32_t line, const char* description,
                const std::string& cause) {
  if (log.count >= ERROR_LOG_CAPACITY) return;
  LogFailure(log, sourceFile, line, description);
  if (!cause.empty()) log.records[log.count - 1].cause = CopyText(cause.c_str());
}

void FormatErrorReport(const ErrorLog& log, Utf16* destination, uint32_t capacity) {
  ReportWriter writer{destination, capacity, 0};
  const FailureChain chain(log);
  for (uint32_t i = 0; i < chain.size(); ++i) {
    const ErrorRecord& record = chain[i];
    writer.PutNarrow("Error Description: ");
    writer.PutNarrow(record.description);
    writer.PutNarrow("\r\nInfo: ");
    writer.PutNarrow(record.sourceFile);
    writer.PutNarrow(" (");
    writer.PutDecimal(record.line);
    writer.PutNarrow(")\r\n\r\n");
  }
  if (capacity > 0) destination[writer.used] = 0;
}

void ClearErrorLog(ErrorLog& log) {
  while (log.count > 0) {
    ErrorRecord& record = log.records[--log.count];
    free(record.sourceFile);
    free(record.description);
    free(record.cause);
    record = ErrorRecord{};
  }
}
