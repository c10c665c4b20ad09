#include <windows.h>

#include "ui/app_state.h"
#include "ui/install_thread.h"
#include "ui/wizard.h"

namespace {

// Shown where the background picture could not be prepared; the picture's
// own body colour.
constexpr COLORREF PLAIN_BACKGROUND = RGB(0xF6, 0xF8, 0xFB);

// Larger dialog fonts make the page larger than the picture: its last column
// and row carry on to the edges instead of leaving them unpainted.
void ExtendPicture(HDC dc, const RECT& client, HDC picture, int width, int height) {
  const int extraWidth = client.right - width;
  const int extraHeight = client.bottom - height;
  if (extraWidth > 0) {
    StretchBlt(dc, width, 0, extraWidth, height, picture, width - 1, 0, 1, height, SRCCOPY);
  }
  if (extraHeight > 0) {
    StretchBlt(dc, 0, height, width, extraHeight, picture, 0, height - 1, width, 1, SRCCOPY);
  }
  if (extraWidth > 0 && extraHeight > 0) {
    StretchBlt(dc, width, height, extraWidth, extraHeight, picture, width - 1, height - 1, 1, 1,
               SRCCOPY);
  }
}

}  // namespace

void WizardPage::EndPage(int32_t nextState) { EndDialog(window, nextState); }

void WizardPage::OnInit() {
  ShowWindow(GetDlgItem(window, IDC_CREDITS), SW_HIDE);
  SetWindowTextW(window, AppTitle);
  SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(AppIcon));
  backgroundBitmap = LoadBitmapW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDB_BACKGROUND));
  HDC screen = GetDC(nullptr);
  backgroundDC = CreateCompatibleDC(screen);
  ReleaseDC(nullptr, screen);
  if (backgroundDC != nullptr && backgroundBitmap != nullptr) {
    SelectObject(backgroundDC, backgroundBitmap);
  }
}

void WizardPage::OnNext() {}

void WizardPage::OnCancel() { ConfirmExit(); }

void WizardPage::ConfirmExit() {
  int answer = MessageBoxW(window, L"Do you really want to exit the installation?", AppTitle,
                           MB_YESNO | MB_ICONQUESTION);
  if (answer == IDYES) {
    InstallCancelled.store(1);
    EndPage(WIZARD_EXIT);
  }
}

void WizardPage::PaintBackground(HDC dc) {
  RECT client;
  GetClientRect(window, &client);
  if (backgroundBitmap != nullptr && backgroundDC != nullptr) {
    BitBlt(dc, 0, 0, client.right, client.bottom, backgroundDC, 0, 0, SRCCOPY);
    BITMAP picture;
    if (GetObjectW(backgroundBitmap, sizeof picture, &picture) != 0) {
      ExtendPicture(dc, client, backgroundDC, picture.bmWidth, picture.bmHeight);
    }
    return;
  }
  SetDCBrushColor(dc, PLAIN_BACKGROUND);
  FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
}

bool WizardPage::HandleMessage(INT_PTR& result, UINT message, WPARAM wParam, LPARAM) {
  result = 1;
  switch (message) {
    case WM_INITDIALOG:
      CurrentPageWindow.store(window);
      OnInit();
      return true;
    case WM_ERASEBKGND:
      PaintBackground(reinterpret_cast<HDC>(wParam));
      return true;
    case WM_CLOSE:
      return true;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDC_CANCEL:
          OnCancel();
          return true;
        case IDC_NEXT:
          OnNext();
          return true;
      }
      return false;
  }
  return false;
}

WizardPage::~WizardPage() {
  // Deleting the context first frees the picture from it.
  if (backgroundDC != nullptr) DeleteDC(backgroundDC);
  if (backgroundBitmap != nullptr) DeleteObject(backgroundBitmap);
}

INT_PTR CALLBACK PageDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) SetWindowLongPtrW(dialog, DWLP_USER, lParam);
  auto* page = reinterpret_cast<WizardPage*>(GetWindowLongPtrW(dialog, DWLP_USER));
  if (page == nullptr) return FALSE;
  page->window = dialog;
  INT_PTR result = 0;
  if (page->HandleMessage(result, message, wParam, lParam)) return result;
  // The default dialog processing reads WM_USER+1 and +2 as DM_SETDEFID and
  // DM_REPOSITION: a worker message this page ignores must stay without effect.
  if (message == WM_INSTALL_CONNECTED || message == WM_INSTALL_FINISHED ||
      message == WM_INSTALL_LAYOUT_LOADED) {
    return TRUE;
  }
  return FALSE;
}
