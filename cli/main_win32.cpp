/*
 * Converts the UTF-16 arguments after the program's name to UTF-8 and returns RunOrlixFlash's
 * status.
 */
#include <windows.h>

#include <string>
#include <vector>

#include "cli/orlix_flash.h"
#include "engine/text16.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i)
    arguments.push_back(Utf8FromUtf16(reinterpret_cast<const Utf16*>(argv[i])));
  return RunOrlixFlash(arguments);
}
