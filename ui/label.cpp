/*
 * Draws page labels without a background, so that the page's picture shows through them.
 * InstallLabel puts LabelWndProc on a control, and CreateLabel does the same for one made at run
 * time. Painting and printing both end in DrawLabel, which asks the parent page for its font. The
 * text itself stays with the window: DrawLabel and SetLabelText read it back through
 * ReadLabelText.
 */
#include <windows.h>

#include "ui/wizard.h"

int ReadLabelText(HWND label, wchar_t (&text)[LABEL_TEXT_UNITS]) {
  // Leaves a valid empty string in the buffer should the call below copy nothing.
  text[0] = 0;
  return GetWindowTextW(label, text, LABEL_TEXT_UNITS);
}

// The font is borrowed from the page or the system, so callers must not delete it.
HFONT LabelFontOf(HWND page) {
  auto* owner = reinterpret_cast<WizardPage*>(GetWindowLongPtrW(page, DWLP_USER));
  if (owner != nullptr && owner->labelFont != nullptr) return owner->labelFont;
  auto font = reinterpret_cast<HFONT>(SendMessageW(page, WM_GETFONT, 0, 0));
  return font != nullptr ? font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

void DrawLabel(HWND label, HDC dc) {
  RECT client;
  GetClientRect(label, &client);
  HGDIOBJ previousFont = SelectObject(dc, LabelFontOf(GetParent(label)));
  SetTextColor(dc, RGB(0, 0, 0));
  SetBkMode(dc, TRANSPARENT);
  wchar_t text[LABEL_TEXT_UNITS];
  int length = ReadLabelText(label, text);
  UINT format = DT_CENTER | DT_VCENTER | DT_SINGLELINE;
  // The ellipsis styles are values of one masked field, not separate bits: SS_WORDELLIPSIS
  // contains the bits of both others, so the field is compared whole.
  const LONG_PTR ellipsis = GetWindowLongPtrW(label, GWL_STYLE) & SS_ELLIPSISMASK;
  if (ellipsis == SS_PATHELLIPSIS) format |= DT_PATH_ELLIPSIS;
  if (ellipsis == SS_ENDELLIPSIS) format |= DT_END_ELLIPSIS;
  DrawTextW(dc, text, length, &client, format);
  // The label font must not stay selected in a DC that goes back to its owner.
  SelectObject(dc, previousFont);
}

LRESULT CALLBACK LabelWndProc(HWND label, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ERASEBKGND:
      // The page has painted the background the label stands on.
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(label, &paint);
      DrawLabel(label, dc);
      EndPaint(label, &paint);
      return 1;
    }
    case WM_PRINTCLIENT:
      // Pictures of the page (the fade-in takes one) show the label too.
      DrawLabel(label, reinterpret_cast<HDC>(wParam));
      return 0;
  }
  return DefWindowProcW(label, message, wParam, lParam);
}

// The old procedure is not kept: what LabelWndProc does not handle goes to DefWindowProcW, no
// longer to the Static class.
void InstallLabel(HWND page, int controlId) {
  SetWindowLongPtrW(GetDlgItem(page, controlId), GWLP_WNDPROC,
                    reinterpret_cast<LONG_PTR>(LabelWndProc));
}

HWND CreateLabel(HWND page, int controlId, const wchar_t* text, DialogRect at, DWORD style) {
  // MapDialogRect wants corners, not a size: {31, 174, 336, 12} becomes {31, 174, 367, 186} before
  // the conversion to pixels.
  RECT place = {at.x, at.y, at.x + at.cx, at.y + at.cy};
  MapDialogRect(page, &place);
  HWND label = CreateWindowExW(
      0, L"Static", text, WS_CHILD | WS_VISIBLE | SS_CENTER | style, place.left, place.top,
      place.right - place.left, place.bottom - place.top, page,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(controlId)), GetModuleHandleW(nullptr), nullptr);
  if (label != nullptr) InstallLabel(page, controlId);
  return label;
}

void SetLabelText(HWND page, int controlId, const wchar_t* text) {
  HWND label = GetDlgItem(page, controlId);
  if (label == nullptr) return;
  wchar_t shown[LABEL_TEXT_UNITS];
  ReadLabelText(label, shown);
  if (lstrcmpW(shown, text) == 0) return;
  SetWindowTextW(label, text);
  // The label paints no background of its own: the old text goes only when
  // the page repaints the place.
  RECT place;
  GetWindowRect(label, &place);
  // The rectangle is in screen coordinates; as two points it is moved into the page's client area,
  // which RedrawWindow expects.
  MapWindowPoints(nullptr, page, reinterpret_cast<POINT*>(&place), 2);
  RedrawWindow(page, &place, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}
