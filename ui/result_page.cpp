/*
 * Ends the wizard with the outcome: the text composed from the error log goes both to the page and
 * into the installation's log, and a label below tells where that log is.
 */
#include <cstdlib>

#include "engine/result_text.h"
#include "ui/app_state.h"
#include "ui/install_log.h"
#include "ui/pages.h"

namespace {

void* AllocateText(size_t bytes) { return malloc(bytes); }

}  // namespace

std::wstring LogLineText(const wchar_t* logPath) {
  if (logPath == nullptr || logPath[0] == 0) return L"No log file could be written.";
  return std::wstring(L"Log file: ") + logPath;
}

void ResultPage::OnInit() {
  WizardPage::OnInit();
  InstallLabel(window, IDC_CREDITS);
  InstallLabel(window, IDC_HEADING);
  ResultText result = ComposeResultText(ProcessErrorLog, AllocateText);
  SetDlgItemTextW(window, IDC_INFO_TEXT, reinterpret_cast<const wchar_t*>(result.text));
  ProcessInstallLog.Write("result:\n" + Utf8FromUtf16(result.text));
  // Released only now, because the window text and the log entry above both read result.text.
  ReleaseResultText(result);
  CreateLabel(window, IDC_LOG_LINE, LogLineText(ProcessInstallLog.Path()).c_str(), LOG_LINE_PLACE,
              WS_GROUP | SS_PATHELLIPSIS);
}

void ResultPage::OnNext() { EndPage(WIZARD_EXIT); }
