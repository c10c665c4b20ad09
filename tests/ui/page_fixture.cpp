/*
 * Gives each page test a known start: the handles and flags that pages and worker share are set
 * afresh, and the test runs in a directory named after the process id, so that test processes
 * running side by side keep apart. TearDown takes this back.
 */
#include "tests/ui/page_fixture.h"

#include <cstdio>

#include "res/resource_ids.h"
#include "tests/ui/fake_worker.h"
#include "ui/app_state.h"

void PageTest::SetUp() {
  AppInstance = GetModuleHandleW(nullptr);
  AppIcon = LoadIconW(AppInstance, MAKEINTRESOURCEW(IDI_APP));
  InstallCancelled.store(0);
  CurrentPageWindow.store(nullptr);
  ConnectPageShown = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ProgressPageShown = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // Manual reset, unlike the two page events: it stays signalled after a wait until a test resets
  // it.
  FakeWorkerStarted = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  FakeWorkerSawPage = nullptr;

  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  wchar_t name[64];
  wsprintfW(name, L"orlix-page-test-%lu", GetCurrentProcessId());
  directory_ = std::wstring(temp) + name;
  CreateDirectoryW(directory_.c_str(), nullptr);
  GetCurrentDirectoryW(MAX_PATH, previousDirectory_);
  ASSERT_TRUE(SetCurrentDirectoryW(directory_.c_str()));
  DeleteFileW(L"Readme.txt");
}

void PageTest::TearDown() {
  DeleteFileW(L"Readme.txt");
  // A directory cannot be removed while it is the current one.
  SetCurrentDirectoryW(previousDirectory_);
  RemoveDirectoryW(directory_.c_str());
  CloseHandle(ConnectPageShown);
  CloseHandle(ProgressPageShown);
  CloseHandle(FakeWorkerStarted);
}

void PageTest::WriteFile(const char* name, const std::string& bytes) {
  FILE* file = fopen(name, "wb");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
  fclose(file);
}
