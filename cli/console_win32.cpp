#include <io.h>
#include <windows.h>

#include <cstdio>

#include "cli/console.h"

void PrepareConsole() { SetConsoleOutputCP(CP_UTF8); }

bool InputIsTerminal() { return _isatty(_fileno(stdin)) != 0; }

bool OutputIsTerminal() { return _isatty(_fileno(stdout)) != 0; }
