#pragma once
// Runs one page as the wizard loop does (DialogBoxParamW with PageDialogProc),
// on a thread of its own, so that a test can act as user and worker at once.
#include <windows.h>

#include <functional>
#include <string>

#include "ui/wizard.h"

class PageRun {
 public:
  // Takes the page object; it lives until the run is destroyed.
  explicit PageRun(WizardPage* page);
  ~PageRun();
  PageRun(const PageRun&) = delete;
  PageRun& operator=(const PageRun&) = delete;

  // Shows the page and waits until its dialog loop runs. False when it never
  // came up.
  bool Open();
  HWND window() const { return window_; }
  WizardPage* page() const { return page_; }
  DWORD threadId() const { return threadId_; }
  HANDLE threadHandle() const { return thread_; }

  // Runs fn on the page's thread after every message posted so far; false
  // when the page's loop did not get to it.
  bool OnPageThread(const std::function<void()>& fn);
  // The page still shows and its loop still runs.
  bool StillOpen();
  // Waits for the dialog to end; false when it did not. result() is then the
  // value DialogBoxParamW returned.
  bool WaitEnded();
  INT_PTR result() const { return result_; }

  std::wstring ControlText(int id) const;

 private:
  static DWORD WINAPI ThreadMain(void* run);

  WizardPage* page_;
  HANDLE thread_ = nullptr;
  DWORD threadId_ = 0;
  HWND window_ = nullptr;
  INT_PTR result_ = 0;
};

// The exit confirmation shown by the page on the given thread, or null once
// waiting for it has taken too long.
HWND WaitForMessageBox(DWORD threadId, HWND page);
std::wstring WindowText(HWND window);
