/*
 * Runs a modal dialog on a second thread and lets the test's thread act on it. Open starts that
 * thread and polls until the page has published its window and is visible, so it comes before the
 * methods that use the window. OnPageThread then posts a pointer to a Job, and a message hook on
 * the page's thread runs it when the dialog's loop, or a message box's loop inside it, retrieves
 * the message.
 */
#include "tests/ui/page_harness.h"

#include "ui/app_state.h"

namespace {

// Generous bounds that only stop a broken test from hanging the run.
constexpr DWORD GIVE_UP_MS = 15000;
constexpr DWORD POLL_MS = 5;

// Registered by name, so its number cannot collide with the messages the page defines for itself.
const UINT RUN_ON_PAGE_THREAD = RegisterWindowMessageW(L"OrlixPageTestRun");

struct Job {
  const std::function<void()>* fn;
  HANDLE done;
};

// Takes the test's job out of the page thread's queue as its loop retrieves it.
LRESULT CALLBACK GetMessageHook(int code, WPARAM removal, LPARAM lParam) {
  auto* msg = reinterpret_cast<MSG*>(lParam);
  // The hook also sees messages that are only peeked at and stay queued; without the PM_REMOVE
  // test a job could run twice.
  if (code == HC_ACTION && removal == PM_REMOVE && msg->message == RUN_ON_PAGE_THREAD) {
    auto* job = reinterpret_cast<Job*>(msg->lParam);
    (*job->fn)();
    // Once this is set the poster may return and take the job with it, so nothing touches the job
    // from here on.
    SetEvent(job->done);
    msg->message = WM_NULL;
  }
  return CallNextHookEx(nullptr, code, removal, lParam);
}

}  // namespace

PageRun::PageRun(WizardPage* page) : page_(page) {}

PageRun::~PageRun() {
  if (thread_ != nullptr) {
    if (WaitForSingleObject(thread_, 0) == WAIT_TIMEOUT) {
      OnPageThread([this] { EndDialog(window_, -2); });
      WaitForSingleObject(thread_, GIVE_UP_MS);
    }
    CloseHandle(thread_);
  }
  delete page_;
}

DWORD WINAPI PageRun::ThreadMain(void* self) {
  auto* run = static_cast<PageRun*>(self);
  HHOOK hook = SetWindowsHookExW(WH_GETMESSAGE, GetMessageHook, nullptr, GetCurrentThreadId());
  if (hook == nullptr) return 1;
  run->result_ = DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(run->page_->dialogId),
                                 nullptr, PageDialogProc, reinterpret_cast<LPARAM>(run->page_));
  UnhookWindowsHookEx(hook);
  return 0;
}

bool PageRun::Open() {
  // Cleared first, or the window of an earlier page would be taken for this one's.
  CurrentPageWindow.store(nullptr);
  thread_ = CreateThread(nullptr, 0, ThreadMain, this, 0, &threadId_);
  if (thread_ == nullptr) return false;
  for (DWORD waited = 0; CurrentPageWindow.load() == nullptr; waited += POLL_MS) {
    // A thread that has already ended will never show a page, so the wait stops at once instead of
    // running its full time.
    if (waited > GIVE_UP_MS || WaitForSingleObject(thread_, 0) != WAIT_TIMEOUT) return false;
    Sleep(POLL_MS);
  }
  window_ = CurrentPageWindow.load();
  // A modal dialog shows itself once its queue first runs empty.
  for (DWORD waited = 0; !IsWindowVisible(window_); waited += POLL_MS) {
    if (waited > GIVE_UP_MS || WaitForSingleObject(thread_, 0) != WAIT_TIMEOUT) return false;
    Sleep(POLL_MS);
  }
  // Off the screen: out of the way of the screenshots that other tests take.
  SetWindowPos(window_, nullptr, -3000, -3000, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  return StillOpen();
}

bool PageRun::OnPageThread(const std::function<void()>& fn) {
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  Job job{&fn, done};
  bool ran = false;
  if (PostMessageW(window_, RUN_ON_PAGE_THREAD, 0, reinterpret_cast<LPARAM>(&job))) {
    // Waiting for the thread as well ends the wait early when the dialog closes without taking the
    // job. If both are signalled the lower index counts, so a job that ran still reports true.
    HANDLE waits[2] = {done, thread_};
    ran = WaitForMultipleObjects(2, waits, FALSE, GIVE_UP_MS) == WAIT_OBJECT_0;
  }
  // The job lives on this stack; it must not run once we have returned.
  if (!ran) WaitForSingleObject(thread_, GIVE_UP_MS);
  CloseHandle(done);
  return ran;
}

bool PageRun::StillOpen() {
  bool visible = false;
  if (!OnPageThread([&] { visible = IsWindowVisible(window_) != FALSE; })) return false;
  return visible;
}

bool PageRun::WaitEnded() { return WaitForSingleObject(thread_, GIVE_UP_MS) == WAIT_OBJECT_0; }

std::wstring PageRun::ControlText(int id) const { return WindowText(GetDlgItem(window_, id)); }

std::wstring WindowText(HWND window) {
  int length = GetWindowTextLengthW(window);
  // One character more for the terminator; the resize then cuts to what was copied, so "boot"
  // needs 5 and ends at 4.
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(window, &text[0], length + 1)));
  return text;
}

namespace {

struct BoxSearch {
  HWND page;
  HWND box;
};

BOOL CALLBACK FindBox(HWND window, LPARAM lParam) {
  auto* search = reinterpret_cast<BoxSearch*>(lParam);
  wchar_t className[16] = {};
  GetClassNameW(window, className, 16);
  // The page has the same window class as a message box, so it is left out by its handle, and the
  // box is known by its Yes and No buttons.
  if (window != search->page && lstrcmpW(className, L"#32770") == 0 &&
      GetDlgItem(window, IDYES) != nullptr && GetDlgItem(window, IDNO) != nullptr) {
    search->box = window;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

HWND WaitForMessageBox(DWORD threadId, HWND page) {
  for (DWORD waited = 0; waited <= GIVE_UP_MS; waited += POLL_MS) {
    BoxSearch search{page, nullptr};
    EnumThreadWindows(threadId, FindBox, reinterpret_cast<LPARAM>(&search));
    // A box can be found before it is shown; polling goes on until it is visible.
    if (search.box != nullptr && IsWindowVisible(search.box)) return search.box;
    Sleep(POLL_MS);
  }
  return nullptr;
}
