#include <cstdlib>

#include "engine/result_text.h"
#include "ui/app_state.h"
#include "ui/pages.h"

namespace {

void* AllocateText(size_t bytes) { return malloc(bytes); }

}  // namespace

void ResultPage::OnInit() {
  WizardPage::OnInit();
  InstallLabel(window, IDC_CREDITS);
  InstallLabel(window, IDC_HEADING);
  ResultText result = ComposeResultText(ProcessErrorLog, AllocateText);
  SetDlgItemTextW(window, IDC_INFO_TEXT, reinterpret_cast<const wchar_t*>(result.text));
  ReleaseResultText(result);
}

void ResultPage::OnNext() { EndPage(WIZARD_EXIT); }
