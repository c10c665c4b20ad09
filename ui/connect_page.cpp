#include <windows.h>
// commctrl.h needs the types of windows.h
#include <commctrl.h>

#include "ui/app_state.h"
#include "ui/install_thread.h"
#include "ui/pages.h"

void ConnectPage::OnInit() {
  WizardPage::OnInit();
  InstallLabel(window, IDC_CREDITS);
  KeepAnimationBorderPlain(window);
  // ACS_AUTOPLAY starts the clip in a loop as soon as it is open.
  SendDlgItemMessageW(window, IDC_ANIMATION, ACM_OPENW, 0,
                      reinterpret_cast<LPARAM>(MAKEINTRESOURCEW(IDR_WAIT_ANIMATION)));
  InstallLabel(window, IDC_HEADING);
  InstallLabel(window, IDC_STATUS_LINE);
  // Last: the worker touches the phone only once this page is ready.
  SetEvent(ConnectPageShown);
}

bool ConnectPage::HandleMessage(INT_PTR& result, UINT message, WPARAM wParam, LPARAM lParam) {
  if (WizardPage::HandleMessage(result, message, wParam, lParam)) return true;
  if (message == WM_INSTALL_CONNECTED) {
    result = 1;
    EndPage(wParam != 0 ? WIZARD_PROGRESS : WIZARD_RESULT);
    return true;
  }
  return false;
}
