#include <windows.h>

#include "ui/wizard.h"

int ReadLabelText(HWND label, wchar_t (&text)[LABEL_TEXT_UNITS]) {
  text[0] = 0;
  return GetWindowTextW(label, text, LABEL_TEXT_UNITS);
}

LRESULT CALLBACK LabelWndProc(HWND label, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ERASEBKGND:
      // The page has painted the background the label stands on.
      return 1;
    case WM_PAINT: {
      RECT client;
      GetClientRect(label, &client);
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(label, &paint);
      SetTextColor(dc, RGB(0, 0, 0));
      SetBkMode(dc, TRANSPARENT);
      wchar_t text[LABEL_TEXT_UNITS];
      int length = ReadLabelText(label, text);
      DrawTextW(dc, text, length, &client, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
      EndPaint(label, &paint);
      return 1;
    }
  }
  return DefWindowProcW(label, message, wParam, lParam);
}

void InstallLabel(HWND page, int controlId) {
  SetWindowLongPtrW(GetDlgItem(page, controlId), GWLP_WNDPROC,
                    reinterpret_cast<LONG_PTR>(LabelWndProc));
}
