/*
 * Runs the page shown while the phone is awaited: it signals the worker once its controls are
 * ready, then leaves when the worker's message arrives.
 */
#include <windows.h>

#include "ui/app_state.h"
#include "ui/install_thread.h"
#include "ui/pages.h"

void ConnectPage::OnInit() {
  WizardPage::OnInit();
  InstallLabel(window, IDC_CREDITS);
  StartWaitingAnimation(window);
  InstallLabel(window, IDC_HEADING);
  InstallLabel(window, IDC_STATUS_LINE);
  // Last: the worker touches the phone only once this page is ready.
  SetEvent(ConnectPageShown);
}

bool ConnectPage::HandleMessage(INT_PTR& result, UINT message, WPARAM wParam, LPARAM lParam) {
  if (WizardPage::HandleMessage(result, message, wParam, lParam)) return true;
  if (message == WM_INSTALL_CONNECTED) {
    result = 1;
    // Non-zero means connected; zero skips progress and shows the result.
    EndPage(wParam != 0 ? WIZARD_PROGRESS : WIZARD_RESULT);
    return true;
  }
  return false;
}
