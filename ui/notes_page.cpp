#include "ui/app_state.h"
#include "ui/pages.h"

namespace {

constexpr DWORD FADE_IN_MS = 200;

}  // namespace

void NotesPage::OnInit() {
  WizardPage::OnInit();
  InstallLabel(window, IDC_CREDITS);
  SetDlgItemTextW(window, IDC_INFO_TEXT, ReleaseNotes);
  InstallLabel(window, IDC_HEADING);
  // The page is still hidden here, so it blends in. Shown this way it would
  // stay inactive (the dialog shows and activates only a hidden page), and
  // the keyboard would reach no button until the user clicked it.
  if (AnimateWindowEntry != nullptr) {
    AnimateWindowEntry(window, FADE_IN_MS, AW_BLEND | AW_ACTIVATE);
    SetForegroundWindow(window);
  }
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
}

void NotesPage::OnNext() { EndPage(WIZARD_README); }
