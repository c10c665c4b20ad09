#pragma once
// The folder of the program's own executable, where rapitool.exe lies beside
// it; it does not depend on the current directory.
#include <cstdint>

#include "engine/text16.h"

// folder receives the path without a trailing backslash, NUL-terminated
// within units; empty, and false, when the path does not fit: a cut path
// would name some other folder.
bool ProgramFolder(wchar_t* folder, uint32_t units);

// Ends path at its last backslash, which is removed; a path without one
// becomes empty, since it names no folder.
inline void CutAtLastBackslash(Utf16* path) {
  Utf16* last = nullptr;
  for (Utf16* p = path; *p != 0; ++p) {
    if (*p == u'\\') last = p;
  }
  if (last != nullptr) {
    *last = 0;
  } else {
    path[0] = 0;
  }
}
