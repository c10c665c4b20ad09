#pragma once
// The caption the worker gives the open page, handed over without waiting
// for the page: each text travels in a posted message that owns a copy of
// it, and the page sets its own caption from it. A text that reaches no page
// is freed, also when the page goes with texts still in its queue.
#include <windows.h>

constexpr UINT WM_INSTALL_CAPTION = WM_APP + 1;

// Worker: posts a copy of text to the open page; false when no page took it.
bool PostPageCaption(const wchar_t* text);

// Page: sets the caption that a WM_INSTALL_CAPTION carries, and frees it.
void ShowPostedCaption(HWND page, LPARAM text);

// Page, as it goes: nothing more is posted to it, and the captions still in
// its queue are set in their order and freed.
void EndPageCaptions(HWND page);
