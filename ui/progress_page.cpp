#include <windows.h>
// commctrl.h needs the types of windows.h
#include <commctrl.h>

#include <string>

#include "ui/app_state.h"
#include "ui/bounce.h"
#include "ui/install_thread.h"
#include "ui/pages.h"
#include "ui/progress_words.h"

void ProgressPage::ShowProgressLine() {
  const std::string line =
      ProgressLineText(PublishedProgress, LoadedPartitionTable, GetTickCount());
  // 8-bit text shows byte for byte.
  std::wstring text;
  for (char c : line) text.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  SetLabelText(window, IDC_PROGRESS_LINE, text.c_str());
}

void ProgressPage::OnInit() {
  WizardPage::OnInit();
  InstallLabel(window, IDC_CREDITS);
  StartWaitingAnimation(window);
  InstallLabel(window, IDC_HEADING);
  CreateLabel(window, IDC_PROGRESS_LINE, L"", PROGRESS_LINE_PLACE, WS_GROUP);
  ShowProgressLine();
  bounceMaximum = BOUNCE_MAXIMUM;
  bounceRising = true;
  SendDlgItemMessageW(window, IDC_PROGRESS_BAR, PBM_SETRANGE, 0, MAKELPARAM(0, bounceMaximum));
  SetEvent(ProgressPageShown);
  SetTimer(window, BOUNCE_TIMER_ID, BOUNCE_INTERVAL_MS, nullptr);
}

bool ProgressPage::HandleMessage(INT_PTR& result, UINT message, WPARAM wParam, LPARAM lParam) {
  if (WizardPage::HandleMessage(result, message, wParam, lParam)) return true;
  switch (message) {
    case WM_TIMER:
      // Any timer moves the bar; the page sets only its own. The line follows
      // the worker here, not on each block.
      result = 1;
      BounceStep(bounceMaximum, bouncePosition, bounceRising);
      SendDlgItemMessageW(window, IDC_PROGRESS_BAR, PBM_SETPOS, bouncePosition, 0);
      ShowProgressLine();
      return true;
    case WM_INSTALL_FINISHED:
      // The result page tells success from failure by the error log.
      result = 1;
      KillTimer(window, BOUNCE_TIMER_ID);
      EndPage(WIZARD_RESULT);
      return true;
  }
  return false;
}

void ProgressPage::OnNext() { EndPage(WIZARD_EXIT); }
