#include <windows.h>
// commctrl.h needs the types of windows.h
#include <commctrl.h>

#include "ui/app_state.h"
#include "ui/install_log.h"
#include "ui/install_thread.h"
#include "ui/page_caption.h"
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

// The bold form of a font; of the system's dialog font when there is none.
HFONT CreateBoldFont(HFONT base) {
  LOGFONTW face = {};
  if (base == nullptr || GetObjectW(base, sizeof face, &face) == 0) {
    GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof face, &face);
  }
  face.lfWeight = FW_BOLD;
  return CreateFontIndirectW(&face);
}

// The colour the page's background shows at the control's top left corner.
COLORREF BodyColourBehind(const WizardPage& page, HWND control) {
  if (page.backgroundBitmap == nullptr || page.backgroundDC == nullptr) return PLAIN_BACKGROUND;
  RECT place;
  GetWindowRect(control, &place);
  MapWindowPoints(nullptr, page.window, reinterpret_cast<POINT*>(&place), 2);
  BITMAP picture;
  if (GetObjectW(page.backgroundBitmap, sizeof picture, &picture) == 0) return PLAIN_BACKGROUND;
  // Beyond the picture its last column and row carry on.
  const int x = place.left < picture.bmWidth ? place.left : picture.bmWidth - 1;
  const int y = place.top < picture.bmHeight ? place.top : picture.bmHeight - 1;
  const COLORREF colour = GetPixel(page.backgroundDC, x < 0 ? 0 : x, y < 0 ? 0 : y);
  return colour == CLR_INVALID ? PLAIN_BACKGROUND : colour;
}

}  // namespace

void StartWaitingAnimation(HWND page) {
  HWND animation = GetDlgItem(page, IDC_ANIMATION);
  const LONG_PTR extended = GetWindowLongPtrW(animation, GWL_EXSTYLE);
  if ((extended & WS_EX_CLIENTEDGE) != 0) {
    SetWindowLongPtrW(animation, GWL_EXSTYLE, extended & ~WS_EX_CLIENTEDGE);
    SetWindowLongPtrW(animation, GWL_STYLE, GetWindowLongPtrW(animation, GWL_STYLE) | WS_BORDER);
    SetWindowPos(animation, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  }
  SendMessageW(animation, ACM_OPENW, 0,
               reinterpret_cast<LPARAM>(MAKEINTRESOURCEW(IDR_WAIT_ANIMATION)));
}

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
  labelFont = CreateBoldFont(reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0)));
}

void WizardPage::OnNext() {}

void WizardPage::OnCancel() { ConfirmExit(); }

void WizardPage::ConfirmExit() {
  int answer = MessageBoxW(window, L"Do you really want to exit the installation?", AppTitle,
                           MB_YESNO | MB_ICONQUESTION);
  if (answer == IDYES) {
    ProcessInstallLog.Write("cancelled by the user");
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

bool WizardPage::HandleMessage(INT_PTR& result, UINT message, WPARAM wParam, LPARAM lParam) {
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
    case WM_INSTALL_CAPTION:
      ShowPostedCaption(window, lParam);
      return true;
    case WM_DESTROY:
      EndPageCaptions(window);
      return false;
    case WM_CTLCOLORSTATIC: {
      // The waiting animation fills its place and the clip's background with
      // this brush, and the log's field its own: the page's colour, no grey
      // well.
      HWND control = reinterpret_cast<HWND>(lParam);
      if (control == nullptr) return false;
      const bool field = control == GetDlgItem(window, IDC_LOG_LINE);
      if (!field && control != GetDlgItem(window, IDC_ANIMATION)) return false;
      if (bodyBrush == nullptr) {
        bodyColour = BodyColourBehind(*this, control);
        bodyBrush = CreateSolidBrush(bodyColour);
      }
      if (field) {
        HDC dc = reinterpret_cast<HDC>(wParam);
        SetTextColor(dc, RGB(0, 0, 0));
        SetBkColor(dc, bodyColour);
      }
      result = reinterpret_cast<INT_PTR>(bodyBrush);
      return true;
    }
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
  // The dialog and its labels are gone by now.
  if (labelFont != nullptr) DeleteObject(labelFont);
  if (bodyBrush != nullptr) DeleteObject(bodyBrush);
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
