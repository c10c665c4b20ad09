#pragma once
// The page framework: one modal dialog per page, a shared background picture,
// labels drawn transparently over it, and the exit confirmation.
#include <windows.h>

#include <cstdint>

#include "res/resource_ids.h"

// The page to show next; also the value with which a page ends.
enum WizardState : int32_t {
  WIZARD_NOTES = 0,
  WIZARD_CONNECT = 1,
  WIZARD_README = 2,
  WIZARD_RESULT = 3,
  WIZARD_PROGRESS = 4,
  WIZARD_EXIT = 5,
};

// Labels show at most this many characters.
constexpr int LABEL_TEXT_UNITS = 511;

class WizardPage {
 public:
  explicit WizardPage(int32_t templateId) : dialogId(templateId) {}
  WizardPage(const WizardPage&) = delete;
  WizardPage& operator=(const WizardPage&) = delete;

  virtual void EndPage(int32_t nextState);
  virtual void OnInit();
  virtual void OnNext();
  virtual void OnCancel();
  virtual void ConfirmExit();
  virtual void PaintBackground(HDC dc);
  virtual bool HandleMessage(INT_PTR& result, UINT message, WPARAM wParam, LPARAM lParam);
  // Releases the background picture and its memory context, the label font
  // and the body colour's brush.
  virtual ~WizardPage();

  HWND window = nullptr;
  int32_t dialogId;
  HBITMAP backgroundBitmap = nullptr;
  HDC backgroundDC = nullptr;
  // The bold form of the page's dialog font, in which the labels draw.
  HFONT labelFont = nullptr;
  // The page's body colour behind the control that stands on it (the waiting
  // animation, the result's log field); made when it first asks.
  HBRUSH bodyBrush = nullptr;
  COLORREF bodyColour = 0;
};

// Dialog procedure of every page; the creation parameter is the page object.
INT_PTR CALLBACK PageDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Window procedure that draws a label's text centred on one line, black and
// transparent over the page background, in the page's label font.
LRESULT CALLBACK LabelWndProc(HWND label, UINT message, WPARAM wParam, LPARAM lParam);

// Replaces the window procedure of the page's control id with LabelWndProc.
void InstallLabel(HWND page, int controlId);

// Draws the label as its WM_PAINT does, into dc. A label with SS_PATHELLIPSIS
// or SS_ENDELLIPSIS shortens a text that does not fit.
void DrawLabel(HWND label, HDC dc);

// The font a label of this page draws in: the page's label font, else the
// page's own font, else the system's dialog font.
HFONT LabelFontOf(HWND page);

// A place on a page in dialog units, as the templates give it.
struct DialogRect {
  int x, y, cx, cy;
};

// A label of the page made at run time, with the label procedure installed;
// style adds to WS_CHILD | WS_VISIBLE | SS_CENTER.
HWND CreateLabel(HWND page, int controlId, const wchar_t* text, DialogRect at, DWORD style);

// Changes a label's text and repaints the page beneath it; an unchanged text
// is left alone, so that it does not flicker.
void SetLabelText(HWND page, int controlId, const wchar_t* text);

// The waiting animation of a page, with the plain border of its template
// (the dialog makes a sunken edge of it; its body colour comes from the
// page's WM_CTLCOLORSTATIC) and its clip open: ACS_AUTOPLAY starts it in a
// loop as soon as it is open.
void StartWaitingAnimation(HWND page);

// The text a label shows: at most LABEL_TEXT_UNITS - 1 characters. Returns
// the length in characters.
int ReadLabelText(HWND label, wchar_t (&text)[LABEL_TEXT_UNITS]);
