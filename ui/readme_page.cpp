#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/win32/utf8_win32.h"
#include "ui/install_thread.h"
#include "ui/pages.h"
#include "ui/readme_encoding.h"

namespace {

// The text up to its first zero byte, as Notepad saved it: UTF-8 without its
// mark, or text in the ANSI code page.
void ShowReadme(HWND page, const char* text) {
  const auto length = static_cast<uint32_t>(strlen(text));
  const ReadmeEncoding encoding = ReadmeEncodingOf(text, length);
  if (!encoding.utf8) {
    SetDlgItemTextA(page, IDC_INFO_TEXT, text);
    return;
  }
  const std::wstring wide = WideFromUtf8(text + encoding.skip, length - encoding.skip);
  SetDlgItemTextW(page, IDC_INFO_TEXT, wide.c_str());
}

}  // namespace

void ReadmePage::OnInit() {
  WizardPage::OnInit();
  InstallLabel(window, IDC_CREDITS);
  InstallLabel(window, IDC_HEADING);
  EnableWindow(GetDlgItem(window, IDC_NEXT), FALSE);

  char* text = nullptr;
  uint32_t length = ReadReadmeFile(&text);
  if (length != 0 && text != nullptr) {
    ShowReadme(window, text);
  } else {
    SetDlgItemTextW(window, IDC_INFO_TEXT, L"Readme.txt for this release is missing.");
  }
  free(text);

  // Last, so that the worker's first message finds this page open.
  HANDLE worker = CreateThread(nullptr, 0, InstallThreadProc, nullptr, 0, nullptr);
  if (worker != nullptr) CloseHandle(worker);
}

bool ReadmePage::HandleMessage(INT_PTR& result, UINT message, WPARAM wParam, LPARAM lParam) {
  if (WizardPage::HandleMessage(result, message, wParam, lParam)) return true;
  if (message == WM_INSTALL_LAYOUT_LOADED) {
    result = 1;
    layoutReported = true;
    layoutLoaded = wParam != 0;
    EnableWindow(GetDlgItem(window, IDC_NEXT), TRUE);
    MakeNextTheDefault();
    return true;
  }
  return false;
}

// While Next was disabled the dialog put the keyboard on Cancel, whose frame
// then marks it as the default: Enter would ask to leave. Next takes both
// back, unless the user has moved the keyboard elsewhere.
void ReadmePage::MakeNextTheDefault() {
  HWND next = GetDlgItem(window, IDC_NEXT);
  HWND focus = GetFocus();
  SendMessageW(window, DM_SETDEFID, IDC_NEXT, 0);
  if (focus == nullptr || focus == GetDlgItem(window, IDC_CANCEL) || !IsChild(window, focus)) {
    SendMessageW(window, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(next), TRUE);
  }
}

void ReadmePage::OnNext() {
  if (!layoutReported) return;
  EndPage(layoutLoaded ? WIZARD_CONNECT : WIZARD_RESULT);
}
