// The behaviour all pages share: frame, background, labels, the messages a
// page refuses, and the exit confirmation.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "tests/ui/page_fixture.h"
#include "tests/ui/page_harness.h"
#include "tests/ui/page_kinds.h"
#include "ui/app_state.h"
#include "ui/install_thread.h"

namespace {

using FrameworkTest = PageTest;

TEST_F(FrameworkTest, EveryPageTakesTheCommonFrame) {
  for (const PageKind& kind : AllPageKinds()) {
    SCOPED_TRACE(kind.name);
    PageRun run(kind.make());
    ASSERT_TRUE(run.Open());
    EXPECT_EQ(run.page()->window, run.window());
    EXPECT_EQ(WindowText(run.window()), AppTitle);
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(run.window(), IDC_CREDITS)));
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(run.window(), IDC_CANCEL)));
    EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(run.window(), WM_GETICON, ICON_SMALL, 0)),
              AppIcon);
    EXPECT_NE(run.page()->backgroundBitmap, nullptr);
    EXPECT_NE(run.page()->backgroundDC, nullptr);
    for (int id : kind.labels) {
      EXPECT_EQ(GetWindowLongPtrW(GetDlgItem(run.window(), id), GWLP_WNDPROC),
                reinterpret_cast<LONG_PTR>(LabelWndProc))
          << "label " << id;
    }
  }
}

// A page must refuse to close by the system's ways and ignore what it does not
// handle; the actions run in the page's own message loop.
TEST_F(FrameworkTest, MessagesThatLeaveThePageOpen) {
  struct Action {
    const char* name;
    void (*act)(HWND page);
  };
  const Action common[] = {
      {"WM_CLOSE", [](HWND page) { SendMessageW(page, WM_CLOSE, 0, 0); }},
      {"IDCANCEL", [](HWND page) { SendMessageW(page, WM_COMMAND, IDCANCEL, 0); }},
      {"IDOK", [](HWND page) { SendMessageW(page, WM_COMMAND, IDOK, 0); }},
      {"Escape key", [](HWND page) { PostMessageW(page, WM_KEYDOWN, VK_ESCAPE, 0); }},
      {"command of the text box",
       [](HWND page) {
         SendMessageW(page, WM_COMMAND, MAKEWPARAM(IDC_INFO_TEXT, EN_SETFOCUS), 0);
       }},
  };
  // The worker's messages that each page does not handle, with both outcomes.
  // WM_USER+1 and +2 are also DM_SETDEFID and DM_REPOSITION to the default
  // dialog processing, so the default button and the place (off the screen,
  // where DM_REPOSITION would move the page back) must not change.
  const std::vector<std::vector<UINT>> foreign = {
      {WM_INSTALL_CONNECTED, WM_INSTALL_FINISHED, WM_INSTALL_LAYOUT_LOADED},
      {WM_INSTALL_CONNECTED, WM_INSTALL_FINISHED},
      {WM_INSTALL_FINISHED, WM_INSTALL_LAYOUT_LOADED},
      {WM_INSTALL_CONNECTED, WM_INSTALL_LAYOUT_LOADED},
      {WM_INSTALL_CONNECTED, WM_INSTALL_FINISHED, WM_INSTALL_LAYOUT_LOADED},
  };
  for (size_t k = 0; k < AllPageKinds().size(); ++k) {
    const PageKind& kind = AllPageKinds()[k];
    SCOPED_TRACE(kind.name);
    PageRun run(kind.make());
    ASSERT_TRUE(run.Open());
    const bool nextWasEnabled = IsWindowEnabled(GetDlgItem(run.window(), IDC_NEXT)) != FALSE;
    const LRESULT defaultButton = SendMessageW(run.window(), DM_GETDEFID, 0, 0);
    RECT placeBefore;
    GetWindowRect(run.window(), &placeBefore);
    for (const Action& action : common) {
      action.act(run.window());
      EXPECT_TRUE(run.StillOpen()) << action.name;
    }
    for (UINT message : foreign[k]) {
      for (WPARAM outcome : {0, 1}) {
        SendMessageW(run.window(), message, outcome, 0);
        EXPECT_TRUE(run.StillOpen()) << "message " << message << " wParam " << outcome;
      }
    }
    EXPECT_EQ(IsWindowEnabled(GetDlgItem(run.window(), IDC_NEXT)) != FALSE, nextWasEnabled);
    EXPECT_EQ(SendMessageW(run.window(), DM_GETDEFID, 0, 0), defaultButton);
    RECT placeAfter;
    GetWindowRect(run.window(), &placeAfter);
    EXPECT_TRUE(EqualRect(&placeBefore, &placeAfter));
    EXPECT_EQ(CurrentPageWindow.load(), run.window());
    EXPECT_EQ(InstallCancelled.load(), 0);
  }
}

TEST_F(FrameworkTest, CancelAsksNoKeepsThePageYesLeavesTheWizard) {
  for (const PageKind& kind : AllPageKinds()) {
    SCOPED_TRACE(kind.name);
    InstallCancelled.store(0);
    PageRun run(kind.make());
    ASSERT_TRUE(run.Open());

    // The notification code does not matter.
    PostMessageW(run.window(), WM_COMMAND, MAKEWPARAM(IDC_CANCEL, BN_CLICKED), 0);
    HWND box = WaitForMessageBox(run.threadId(), run.window());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(WindowText(box), AppTitle);
    EXPECT_EQ(WindowText(GetDlgItem(box, 0xFFFF)), L"Do you really want to exit the installation?");
    EXPECT_EQ(GetWindow(box, GW_OWNER), run.window());
    PostMessageW(box, WM_COMMAND, IDNO, 0);
    EXPECT_TRUE(run.StillOpen());
    EXPECT_FALSE(IsWindow(box));
    EXPECT_EQ(InstallCancelled.load(), 0);

    PostMessageW(run.window(), WM_COMMAND, MAKEWPARAM(IDC_CANCEL, 0x4321), 0);
    box = WaitForMessageBox(run.threadId(), run.window());
    ASSERT_NE(box, nullptr);
    PostMessageW(box, WM_COMMAND, IDYES, 0);
    ASSERT_TRUE(run.WaitEnded());
    EXPECT_EQ(run.result(), WIZARD_EXIT);
    EXPECT_EQ(InstallCancelled.load(), 1);
  }
}

// Colours at a few places after the page has painted its background into a
// picture of its client area's size.
struct Painted {
  COLORREF banner;
  COLORREF body;
  COLORREF footer;
  COLORREF beyondRight;   // right of the bitmap, in the banner
  COLORREF beyondBottom;  // below the bitmap
  COLORREF beyondCorner;
};

Painted PaintInto(WizardPage* page) {
  RECT client;
  GetClientRect(page->window, &client);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = client.right;
  info.bmiHeader.biHeight = client.bottom;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP picture = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ previous = SelectObject(dc, picture);
  FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  page->PaintBackground(dc);
  Painted painted{GetPixel(dc, 5, 5),
                  GetPixel(dc, 300, 220),
                  GetPixel(dc, 20, 380),
                  GetPixel(dc, client.right - 1, 5),
                  GetPixel(dc, 20, client.bottom - 1),
                  GetPixel(dc, client.right - 1, client.bottom - 1)};
  SelectObject(dc, previous);
  DeleteObject(picture);
  DeleteDC(dc);
  return painted;
}

int Brightness(COLORREF c) { return GetRValue(c) + GetGValue(c) + GetBValue(c); }

TEST_F(FrameworkTest, BackgroundIsThePictureOrPlainLightWithoutIt) {
  PageRun run(new NotesPage);
  ASSERT_TRUE(run.Open());
  Painted picture{};
  Painted plain{};
  Painted larger{};
  ASSERT_TRUE(run.OnPageThread([&] {
    picture = PaintInto(run.page());
    HBITMAP loaded = run.page()->backgroundBitmap;
    run.page()->backgroundBitmap = nullptr;
    plain = PaintInto(run.page());
    run.page()->backgroundBitmap = loaded;
    // As with larger dialog fonts: a client area well beyond the picture.
    RECT frame = {0, 0, 760, 480};
    AdjustWindowRectEx(&frame, GetWindowLongW(run.window(), GWL_STYLE), FALSE,
                       GetWindowLongW(run.window(), GWL_EXSTYLE));
    SetWindowPos(run.window(), nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    larger = PaintInto(run.page());
  }));
  // Dark banner, light body for black text, a footer strip apart from both.
  EXPECT_LT(Brightness(picture.banner), 200);
  EXPECT_GT(Brightness(picture.body), 700);
  EXPECT_NE(picture.footer, picture.body);
  EXPECT_GT(Brightness(picture.footer), 600);
  // Without the picture: one light colour everywhere, no black left over.
  EXPECT_EQ(plain.banner, plain.body);
  EXPECT_EQ(plain.footer, plain.body);
  EXPECT_GT(Brightness(plain.body), 700);
  EXPECT_EQ(plain.beyondCorner, plain.body);
  // Beyond the picture its edges carry on, nothing stays black.
  EXPECT_EQ(larger.body, picture.body);
  EXPECT_LT(Brightness(larger.beyondRight), 300);
  EXPECT_NE(larger.beyondRight, RGB(0, 0, 0));
  EXPECT_EQ(larger.beyondBottom, picture.footer);
  EXPECT_EQ(larger.beyondCorner, picture.footer);
}

// A label drawn into a white picture of its own size, through its window
// procedure (WM_PRINTCLIENT) or with a font the test chooses.
struct LabelPicture {
  std::vector<uint32_t> pixels;
  bool operator==(const LabelPicture& other) const { return pixels == other.pixels; }
};

LabelPicture DrawLabelPicture(HWND label, HFONT font) {
  RECT client;
  GetClientRect(label, &client);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = client.right;
  info.bmiHeader.biHeight = -client.bottom;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP picture = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ previous = SelectObject(dc, picture);
  FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  if (font == nullptr) {
    SendMessageW(label, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
  } else {
    SelectObject(dc, font);
    SetTextColor(dc, RGB(0, 0, 0));
    SetBkMode(dc, TRANSPARENT);
    const std::wstring text = WindowText(label);
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &client,
              DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  }
  GdiFlush();
  LabelPicture result;
  const auto* p = static_cast<const uint32_t*>(bits);
  result.pixels.assign(p, p + client.right * client.bottom);
  SelectObject(dc, previous);
  DeleteObject(picture);
  DeleteDC(dc);
  return result;
}

TEST_F(FrameworkTest, LabelsDrawInTheBoldFormOfThePageFont) {
  for (const PageKind& kind : AllPageKinds()) {
    SCOPED_TRACE(kind.name);
    PageRun run(kind.make());
    ASSERT_TRUE(run.Open());
    auto pageFont = reinterpret_cast<HFONT>(SendMessageW(run.window(), WM_GETFONT, 0, 0));
    ASSERT_NE(pageFont, nullptr);
    LOGFONTW page = {};
    LOGFONTW label = {};
    ASSERT_NE(GetObjectW(pageFont, sizeof page, &page), 0);
    ASSERT_NE(run.page()->labelFont, nullptr);
    ASSERT_NE(GetObjectW(run.page()->labelFont, sizeof label, &label), 0);
    EXPECT_EQ(label.lfWeight, FW_BOLD);
    EXPECT_EQ(label.lfHeight, page.lfHeight);
    EXPECT_EQ(std::wstring(label.lfFaceName), page.lfFaceName);
    EXPECT_EQ(LabelFontOf(run.window()), run.page()->labelFont);
    // An outline font, not the display's bitmap font.
    HDC screen = GetDC(nullptr);
    HGDIOBJ previous = SelectObject(screen, run.page()->labelFont);
    TEXTMETRICW metrics = {};
    GetTextMetricsW(screen, &metrics);
    SelectObject(screen, previous);
    ReleaseDC(nullptr, screen);
    EXPECT_NE(metrics.tmPitchAndFamily & TMPF_TRUETYPE, 0);
    EXPECT_EQ(metrics.tmWeight, FW_BOLD);

    LOGFONTW bold = page;
    bold.lfWeight = FW_BOLD;
    HFONT expected = CreateFontIndirectW(&bold);
    // With the line the progress page makes at run time.
    std::vector<int> labels = kind.labels;
    if (GetDlgItem(run.window(), IDC_PROGRESS_LINE) != nullptr) {
      labels.push_back(IDC_PROGRESS_LINE);
    }
    for (int id : labels) {
      SCOPED_TRACE(id);
      HWND control = GetDlgItem(run.window(), id);
      LabelPicture drawn, wanted, systemFont;
      ASSERT_TRUE(run.OnPageThread([&] {
        drawn = DrawLabelPicture(control, nullptr);
        wanted = DrawLabelPicture(control, expected);
        systemFont = DrawLabelPicture(control, static_cast<HFONT>(GetStockObject(SYSTEM_FONT)));
      }));
      EXPECT_TRUE(drawn == wanted);
      EXPECT_FALSE(drawn == systemFont);
    }
    DeleteObject(expected);
  }
}

// What a page holds of the system's drawing objects goes when it ends.
TEST_F(FrameworkTest, APageReleasesItsPictureContextFontAndBrushWhenItEnds) {
  for (const PageKind& kind : AllPageKinds()) {
    SCOPED_TRACE(kind.name);
    HGDIOBJ bitmap = nullptr, context = nullptr, font = nullptr, brush = nullptr;
    {
      PageRun run(kind.make());
      ASSERT_TRUE(run.Open());
      // The animation asks for its brush as it draws; ask once more, so that
      // every page with one has made it.
      if (HWND animation = GetDlgItem(run.window(), IDC_ANIMATION)) {
        HDC dc = GetDC(animation);
        SendMessageW(run.window(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                     reinterpret_cast<LPARAM>(animation));
        ReleaseDC(animation, dc);
        brush = run.page()->bodyBrush;
        EXPECT_EQ(GetObjectType(brush), static_cast<DWORD>(OBJ_BRUSH));
      }
      bitmap = run.page()->backgroundBitmap;
      context = run.page()->backgroundDC;
      font = run.page()->labelFont;
      EXPECT_EQ(GetObjectType(bitmap), static_cast<DWORD>(OBJ_BITMAP));
      EXPECT_EQ(GetObjectType(context), static_cast<DWORD>(OBJ_MEMDC));
      EXPECT_EQ(GetObjectType(font), static_cast<DWORD>(OBJ_FONT));
    }  // the page ends, and its object goes as the wizard loop lets it go
    EXPECT_EQ(GetObjectType(bitmap), 0u);
    EXPECT_EQ(GetObjectType(context), 0u);
    EXPECT_EQ(GetObjectType(font), 0u);
    if (brush != nullptr) {
      EXPECT_EQ(GetObjectType(brush), 0u);
    }
  }
}

// The clip stands on the page: the control asks its page for the brush of its
// background (ACS_TRANSPARENT), and the template's plain border is kept.
TEST_F(FrameworkTest, TheAnimationShowsOnTheBodyColourWithAPlainBorder) {
  for (WizardPage* (*make)() : {+[] { return static_cast<WizardPage*>(new ConnectPage); },
                                +[] { return static_cast<WizardPage*>(new ProgressPage); }}) {
    PageRun run(make());
    ASSERT_TRUE(run.Open());
    SCOPED_TRACE(run.page()->dialogId);
    HWND animation = GetDlgItem(run.window(), IDC_ANIMATION);
    EXPECT_EQ(GetWindowLongW(animation, GWL_EXSTYLE) & WS_EX_CLIENTEDGE, 0);
    EXPECT_NE(GetWindowLongW(animation, GWL_STYLE) & WS_BORDER, 0);
    EXPECT_NE(GetWindowLongW(animation, GWL_EXSTYLE) & WS_EX_TRANSPARENT, 0);
    HDC dc = GetDC(animation);
    auto brush = reinterpret_cast<HBRUSH>(SendMessageW(run.window(), WM_CTLCOLORSTATIC,
                                                       reinterpret_cast<WPARAM>(dc),
                                                       reinterpret_cast<LPARAM>(animation)));
    ReleaseDC(animation, dc);
    ASSERT_NE(brush, nullptr);
    LOGBRUSH colour = {};
    ASSERT_NE(GetObjectW(brush, sizeof colour, &colour), 0);
    // The colour of the page's picture where the control stands.
    RECT place;
    GetWindowRect(animation, &place);
    MapWindowPoints(nullptr, run.window(), reinterpret_cast<POINT*>(&place), 2);
    COLORREF behind = CLR_INVALID;
    ASSERT_TRUE(run.OnPageThread(
        [&] { behind = GetPixel(run.page()->backgroundDC, place.left + 4, place.top + 4); }));
    EXPECT_EQ(colour.lbColor, behind);
    EXPECT_EQ(colour.lbColor, RGB(0xF6, 0xF8, 0xFB));
    // Asked again, the same brush; other controls get no answer of the page's.
    dc = GetDC(animation);
    EXPECT_EQ(reinterpret_cast<HBRUSH>(SendMessageW(run.window(), WM_CTLCOLORSTATIC,
                                                    reinterpret_cast<WPARAM>(dc),
                                                    reinterpret_cast<LPARAM>(animation))),
              brush);
    EXPECT_NE(reinterpret_cast<HBRUSH>(
                  SendMessageW(run.window(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                               reinterpret_cast<LPARAM>(GetDlgItem(run.window(), IDC_CANCEL)))),
              brush);
    ReleaseDC(animation, dc);
  }
}

TEST_F(FrameworkTest, LabelShowsAtMost510Characters) {
  PageRun run(new NotesPage);
  ASSERT_TRUE(run.Open());
  HWND heading = GetDlgItem(run.window(), IDC_HEADING);
  struct Case {
    size_t length;
    int shown;
  };
  for (Case c : {Case{0, 0}, Case{20, 20}, Case{510, 510}, Case{511, 510}, Case{700, 510}}) {
    std::wstring text;
    for (size_t i = 0; i < c.length; ++i) text += static_cast<wchar_t>(L'a' + i % 26);
    ASSERT_TRUE(SetWindowTextW(heading, text.c_str()));
    wchar_t shown[LABEL_TEXT_UNITS];
    int length = 0;
    ASSERT_TRUE(run.OnPageThread([&] { length = ReadLabelText(heading, shown); }));
    EXPECT_EQ(length, c.shown) << "text of " << c.length;
    EXPECT_EQ(std::wstring(shown, static_cast<size_t>(length)), text.substr(0, c.shown));
  }
}

TEST_F(FrameworkTest, PagesForEveryStateAndNoneForTheEnd) {
  struct Case {
    int32_t state;
    int32_t dialogId;
  };
  const Case cases[] = {{WIZARD_NOTES, IDD_NOTES},
                        {WIZARD_CONNECT, IDD_CONNECT},
                        {WIZARD_README, IDD_README},
                        {WIZARD_RESULT, IDD_RESULT},
                        {WIZARD_PROGRESS, IDD_PROGRESS},
                        {WIZARD_EXIT, 0},
                        {-1, 0},
                        {6, 0}};
  for (const Case& c : cases) {
    WizardPage* page = CreatePage(c.state);
    if (c.dialogId == 0) {
      EXPECT_EQ(page, nullptr) << c.state;
    } else {
      ASSERT_NE(page, nullptr) << c.state;
      EXPECT_EQ(page->dialogId, c.dialogId);
      EXPECT_EQ(page->backgroundBitmap, nullptr);
      EXPECT_EQ(page->backgroundDC, nullptr);
    }
    delete page;
  }
}

// DialogBoxParamW fails (-1) when the template is missing: the wizard ends
// instead of taking -1 for a page.
TEST_F(FrameworkTest, WizardEndsWhenAPageCannotBeShown) {
  AppInstance = GetModuleHandleW(L"ntdll.dll");
  ASSERT_NE(AppInstance, nullptr);
  EXPECT_EQ(RunWizard(), 1);
  EXPECT_EQ(CurrentPageWindow.load(), nullptr);
}

}  // namespace
