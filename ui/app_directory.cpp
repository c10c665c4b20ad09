/*
 * Walks the string once, remembering the latest backslash, then cuts there.
 */
#include "ui/app_directory.h"

void CutAtLastBackslash(Utf16* path) {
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
