#include "engine/log_text.h"

#include <cstdio>

#include "orlix_version.h"

std::string LogEntryText(const LogStamp& stamp, const std::string& text, const char* lineEnd) {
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
    size_t last = end;
    if (last > start && text[last - 1] == '\r') --last;
    if (!first && last > start) out += LOG_CONTINUATION;
    out.append(text, start, last - start);
    out += lineEnd;
    first = false;
    // Without a final LF, end is text.size(), so start passes it and the loop stops.
    start = end + 1;
  }
  return out;
}

std::vector<std::string> AboutLogLines(const std::string& program, const std::string& file,
                                       const std::string& system,
                                       const std::string& packageFolder) {
  return {"program: " + program + " " + ORLIX_VERSION + ", " + file, "system: " + system,
          "package folder: " + packageFolder};
}
