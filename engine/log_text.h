#pragma once
// The lines of the installation's log: a time stamp, the text, the line end
// of the system (CR LF on Windows); the further lines of a text of several
// lines indented beneath it. UTF-8.
#include <cstdint>
#include <string>
#include <vector>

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

// The lines a log begins with, so that a log read far from its machine says
// what wrote it: "program: " with the program's name, the build's version and
// its file; "system: " with the system and its version as the front end's
// system words them; "package folder: ".
std::vector<std::string> AboutLogLines(const std::string& program, const std::string& file,
                                       const std::string& system, const std::string& packageFolder);
