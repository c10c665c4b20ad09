#pragma once
// The directory part of the executable's path.
#include "engine/text16.h"

// Ends path at its last backslash, which is removed; a path without one
// becomes empty, since it names no directory.
void CutAtLastBackslash(Utf16* path);
