#pragma once
// The console of orlix-flash: whether a person is there, the width of their
// terminal, where a question reaches them, their answers. Per system in
// console_posix.cpp and console_win32.cpp.
#include <cstdint>
#include <cstdio>
#include <string>

// Once at start: a closed stream must not end the program (SIGPIPE ignored).
void PrepareConsole();
// Writes UTF-8 text to stream so that every path reads as typed: to a console
// as its characters (on Windows UTF-16 through WriteConsoleW, whatever the
// console's code page; stdio's buffer goes first), to a file or a pipe as the
// bytes themselves. The caller flushes as with fputs.
void PutText(FILE* stream, const std::string& text);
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
// A line from standard input without its end; false at the end of input and
// once the answer is cancelled.
bool ReadAnswerLine(std::string& line);
// From any thread: a ReadAnswerLine in progress returns false at once, and so
// does every later one. False where the system offers no such cancel
// (Windows), whose console ends a line read at Ctrl+C by itself.
bool CancelAnswer();
