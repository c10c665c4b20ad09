#pragma once
// Reading and emptying the process-wide error log from tests.
#include <string>
#include <vector>

#include "engine/error_log.h"

// The report as FormatErrorReport writes it into a buffer of capacity units;
// the log is empty afterwards.
inline std::u16string TakeReport(uint32_t capacity = 65536) {
  std::vector<Utf16> buffer(capacity + 1, u'#');
  FormatErrorReport(buffer.data(), capacity);
  return std::u16string(buffer.data());
}

inline void ClearErrorLog() { TakeReport(1); }

inline std::u16string Widen(const std::string& text) {
  std::u16string wide;
  for (unsigned char c : text) wide.push_back(c);
  return wide;
}
