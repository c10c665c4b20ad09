#include <unistd.h>

#include "cli/console.h"

void PrepareConsole() {}

bool InputIsTerminal() { return isatty(STDIN_FILENO) != 0; }

bool OutputIsTerminal() { return isatty(STDOUT_FILENO) != 0; }
