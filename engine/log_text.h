#pragma once
// The lines of the installation's log: a time stamp, the text, the line end
// of the system (CR LF on Windows); the further lines of a text of several
// lines indented beneath it. UTF-8.
#include <cstdint>
#include <string>

#include "engine/text16.h"

struct LogStamp {
  uint16_t year, month, day, hour, minute, second, milliseconds;
};

// Continuation lines start with this, so that a reader tells them from entries.
constexpr char LOG_CONTINUATION[] = "    ";

// "YYYY-MM-DD HH:MM:SS.mmm  " and the text's first line, then each further line
// of text (split at LF; a CR before it is dropped) indented; every line ends
// in lineEnd, empty lines are kept empty and a final line break adds no line.
std::string LogEntryText(const LogStamp& stamp, const std::string& text,
                         const char* lineEnd = "\r\n");
