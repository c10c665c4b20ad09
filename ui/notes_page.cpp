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
  // The page is still hidden here, so it blends in.
  if (AnimateWindowEntry != nullptr) AnimateWindowEntry(window, FADE_IN_MS, AW_BLEND);
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
}

void NotesPage::OnNext() { EndPage(WIZARD_README); }
