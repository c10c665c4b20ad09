#include <cstdlib>

#include "engine/result_text.h"
#include "engine/totals_text.h"
#include "ui/app_state.h"
#include "ui/install_log.h"
#include "ui/pages.h"

namespace {

void* AllocateText(size_t bytes) { return malloc(bytes); }

// The log's place whole, in a read-only field in the label font: it wraps a
// long path onto its second line, and the user can select and copy it.
void CreateLogField(HWND page, const wchar_t* text) {
  RECT place = {LOG_LINE_PLACE.x, LOG_LINE_PLACE.y, LOG_LINE_PLACE.x + LOG_LINE_PLACE.cx,
                LOG_LINE_PLACE.y + LOG_LINE_PLACE.cy};
  MapDialogRect(page, &place);
  HWND field = CreateWindowExW(
      0, L"Edit", text,
      WS_CHILD | WS_VISIBLE | WS_GROUP | WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY,
      place.left, place.top, place.right - place.left, place.bottom - place.top, page,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_LOG_LINE)), GetModuleHandleW(nullptr),
      nullptr);
  if (field != nullptr) {
    SendMessageW(field, WM_SETFONT, reinterpret_cast<WPARAM>(LabelFontOf(page)), FALSE);
  }
}

}  // namespace

std::string LogTotalsText(const InstallProgress& progress, bool success) {
  const uint64_t bytes = progress.bytesDone.load();
  if (!success && bytes == 0) return std::string();
  return TotalsText(bytes, TransferMs(progress));
}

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
  ReleaseResultText(result);
  const std::string totals = LogTotalsText(PublishedProgress, ProcessErrorLog.count == 0);
  if (!totals.empty()) ProcessInstallLog.Write(totals);
  CreateLogField(window, LogLineText(ProcessInstallLog.Path()).c_str());
}

void ResultPage::OnNext() { EndPage(WIZARD_EXIT); }
