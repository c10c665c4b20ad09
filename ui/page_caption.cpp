#include "ui/page_caption.h"

#include <cstdlib>
#include <cstring>

#include "ui/app_state.h"

namespace {

// Held while a caption is posted and while a page stops taking them, so that
// no text goes to a page that has emptied its queue for the last time.
SRWLOCK PostLock = SRWLOCK_INIT;

}  // namespace

bool PostPageCaption(const wchar_t* text) {
  const size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
  auto* copy = static_cast<wchar_t*>(malloc(bytes));
  if (copy == nullptr) return false;
  memcpy(copy, text, bytes);
  AcquireSRWLockExclusive(&PostLock);
  // A null window would post to the worker's own queue, where nobody frees it.
  const HWND page = CurrentPageWindow.load();
  const bool posted = page != nullptr && PostMessageW(page, WM_INSTALL_CAPTION, 0,
                                                      reinterpret_cast<LPARAM>(copy)) != FALSE;
  ReleaseSRWLockExclusive(&PostLock);
  if (!posted) free(copy);
  return posted;
}

void ShowPostedCaption(HWND page, LPARAM text) {
  auto* caption = reinterpret_cast<wchar_t*>(text);
  SetWindowTextW(page, caption);
  free(caption);
}

void EndPageCaptions(HWND page) {
  AcquireSRWLockExclusive(&PostLock);
  HWND open = page;
  CurrentPageWindow.compare_exchange_strong(open, nullptr);
  ReleaseSRWLockExclusive(&PostLock);
  MSG message;
  while (PeekMessageW(&message, page, WM_INSTALL_CAPTION, WM_INSTALL_CAPTION, PM_REMOVE)) {
    ShowPostedCaption(page, message.lParam);
  }
}
