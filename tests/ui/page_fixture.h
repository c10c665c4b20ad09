#pragma once
// What every page test starts from: the shared state as start-up leaves it,
// and an empty current directory of the test's own.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

class PageTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes a file into the test's current directory.
  void WriteFile(const char* name, const std::string& bytes);

  std::wstring directory_;
  wchar_t previousDirectory_[MAX_PATH] = {};
};
