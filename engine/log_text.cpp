#include "engine/log_text.h"

#include <cstdio>

std::string LogEntryText(const LogStamp& stamp, const std::string& text) {
  char prefix[64];
  snprintf(prefix, sizeof prefix, "%04u-%02u-%02u %02u:%02u:%02u.%03u  ", unsigned{stamp.year},
           unsigned{stamp.month}, unsigned{stamp.day}, unsigned{stamp.hour}, unsigned{stamp.minute},
           unsigned{stamp.second}, unsigned{stamp.milliseconds});
  std::string out = prefix;
  size_t start = 0;
  bool first = true;
  // A text that ends in a line break ends there; an empty text still makes a line.
  while (first || start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    size_t lineEnd = end;
    if (lineEnd > start && text[lineEnd - 1] == '\r') --lineEnd;
    if (!first && lineEnd > start) out += LOG_CONTINUATION;
    out.append(text, start, lineEnd - start);
    out += "\r\n";
    first = false;
    start = end + 1;
  }
  return out;
}
