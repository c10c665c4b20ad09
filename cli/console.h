#pragma once
// The console of orlix-flash: whether a person is there, their answers, and
// text out in UTF-8. Per system in console_posix.cpp and console_win32.cpp.
#include <string>

// Once at start: UTF-8 output where the console needs to be told.
void PrepareConsole();
bool InputIsTerminal();
bool OutputIsTerminal();
// A line from standard input without its end; false at the end of input.
bool ReadAnswerLine(std::string& line);
