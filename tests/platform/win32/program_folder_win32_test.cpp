/*
 * Runs CutAtLastBackslash over a table of paths and checks that it ends the text in place at the
 * last backslash, or empties it when there is none.
 */
#include "platform/win32/program_folder_win32.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ProgramFolder, KeepsEverythingBeforeTheFileName) {
  struct Case {
    const char16_t* path;
    const char16_t* directory;
  };
  const Case cases[] = {
      {u"C:\\Program Files\\Orlix\\orlix-flasher.exe", u"C:\\Program Files\\Orlix"},
      {u"C:\\orlix-flasher.exe", u"C:"},
      {u"\\\\server\\share\\pkg\\orlix-flasher.exe", u"\\\\server\\share\\pkg"},
      {u"Z:\\a\\b\\", u"Z:\\a\\b"},
      {u"orlix-flasher.exe", u""},
      {u"", u""},
  };
  for (const Case& c : cases) {
    std::u16string buffer(c.path);
    buffer.push_back(0);
    CutAtLastBackslash(&buffer[0]);
    // c_str() reads up to the first NUL; buffer.size() still has the old length.
    EXPECT_EQ(std::u16string(buffer.c_str()), c.directory);
  }
}

}  // namespace
