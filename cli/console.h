#pragma once
// The console of orlix-flash: whether a person is there, the width of their
// terminal, where a question reaches them, their answers. Per system in
// console_posix.cpp and console_win32.cpp.
#include <cstdint>
#include <cstdio>
#include <string>

// Once at start: a closed stream must not end the program (SIGPIPE ignored),
// and UTF-8 output where the console needs to be told.
void PrepareConsole();
bool InputIsTerminal();
// Whether stream is a terminal a person reads (on Windows a console; the
// NUL device does not count).
bool StreamIsTerminal(FILE* stream);
// Whether the terminal behind stream moves its cursor as told by the usual
// escape sequences (turned on where a console must be told); false for a
// stream that is no terminal.
bool TerminalMovesCursor(FILE* stream);
// Columns of the terminal behind stream, measured anew at each call; 0 when
// unknown.
uint32_t TerminalColumns(FILE* stream);
// Where a question reaches the user: their terminal, also when standard
// output is redirected; null when there is none.
FILE* QuestionStream();
// A line from standard input without its end; false at the end of input.
bool ReadAnswerLine(std::string& line);
