#include "platform/win32/program_folder_win32.h"

#include <windows.h>

bool ProgramFolder(wchar_t* folder, uint32_t units) {
  folder[0] = 0;
  // One unit less than the buffer, so the text always stays terminated.
  const DWORD length = GetModuleFileNameW(nullptr, folder, units - 1);
  if (length == 0 || length >= units - 1) {
    folder[0] = 0;
    return false;
  }
  CutAtLastBackslash(reinterpret_cast<Utf16*>(folder));
  return folder[0] != 0;
}
