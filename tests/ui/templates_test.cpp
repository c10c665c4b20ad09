// The five page templates as compiled into the program: frame, font, and each
// control's class, text, style and place, in tab order.
#include <windows.h>
// commctrl.h needs the types of windows.h
#include <commctrl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "res/resource_ids.h"

namespace {

// Serves both sides of the comparison: LoadTemplate fills it from the resource, and the test's
// tables spell it out. Places are in dialog units, not pixels.
struct Control {
  int id;
  std::wstring className;
  std::wstring text;  // "*" for any text
  DWORD style;
  DWORD exStyle;
  short x, y, cx, cy;
};

struct Template {
  DWORD style = 0, exStyle = 0, helpId = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  bool hasMenu = false, hasClass = false;
  WORD pointSize = 0, weight = 0;
  BYTE italic = 0, charset = 0;
  std::wstring typeface;
  std::vector<Control> controls;
};

// A cursor over the packed template: reading moves p_ forward, so fields must be read in their
// stored order, even those whose value is not needed. start_ stays put as the base for alignment.
class Reader {
 public:
  explicit Reader(const uint8_t* p) : p_(p), start_(p) {}
  WORD Word() {
    WORD v;
    memcpy(&v, p_, 2);
    p_ += 2;
    return v;
  }
  DWORD Dword() {
    DWORD v;
    memcpy(&v, p_, 4);
    p_ += 4;
    return v;
  }
  BYTE Byte() { return *p_++; }
  std::wstring String() {
    std::wstring s;
    for (WORD c = Word(); c != 0; c = Word()) s += static_cast<wchar_t>(c);
    return s;
  }
  // A string, an ordinal (as "#n") or nothing.
  std::wstring NameOrOrdinal() {
    // Looks ahead without moving. The words FFFF 0080 give "#128"; a lone zero word goes to
    // String, which consumes it and returns an empty string.
    WORD first;
    memcpy(&first, p_, 2);
    if (first == 0xFFFF) {
      Word();
      return L"#" + std::to_wstring(Word());
    }
    return String();
  }
  // Offsets count from the template's start: a cursor at 70 moves to 72, one at 72 stays.
  void AlignDword() {
    while ((p_ - start_) % 4 != 0) ++p_;
  }

 private:
  const uint8_t* p_;
  const uint8_t* start_;
};

// The standard control classes are stored as ordinals and turned back into names here; a class
// stored by name, such as SysAnimate32, passes through unchanged.
std::wstring ClassName(const std::wstring& raw) {
  if (raw == L"#128") return L"Button";
  if (raw == L"#129") return L"Edit";
  if (raw == L"#130") return L"Static";
  return raw;
}

// Walks the extended dialog format from start to end. It returns false if the resource is missing,
// has another format, or has a control with a help id; t may then be partly filled.
bool LoadTemplate(int id, Template& t) {
  HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(id), reinterpret_cast<LPCWSTR>(RT_DIALOG));
  if (found == nullptr) return false;
  auto* data = static_cast<const uint8_t*>(LockResource(LoadResource(nullptr, found)));
  Reader r(data);
  if (r.Word() != 1 || r.Word() != 0xFFFF) return false;  // extended format
  t.helpId = r.Dword();
  t.exStyle = r.Dword();
  t.style = r.Dword();
  WORD count = r.Word();
  t.x = static_cast<short>(r.Word());
  t.y = static_cast<short>(r.Word());
  t.cx = static_cast<short>(r.Word());
  t.cy = static_cast<short>(r.Word());
  t.hasMenu = !r.NameOrOrdinal().empty();
  t.hasClass = !r.NameOrOrdinal().empty();
  r.String();  // caption, replaced at run time
  // The font fields exist only when this style bit is set; reading them without it would take the
  // first control's bytes for a font.
  if (t.style & DS_SETFONT) {
    t.pointSize = r.Word();
    t.weight = r.Word();
    t.italic = r.Byte();
    t.charset = r.Byte();
    t.typeface = r.String();
  }
  for (WORD i = 0; i < count; ++i) {
    // Class and text vary in length, so a control can end off a 4-byte boundary while the next one
    // starts on one. Without this step the fields that follow would be read from shifted places.
    r.AlignDword();
    Control c;
    DWORD helpId = r.Dword();
    if (helpId != 0) return false;
    c.exStyle = r.Dword();
    c.style = r.Dword();
    c.x = static_cast<short>(r.Word());
    c.y = static_cast<short>(r.Word());
    c.cx = static_cast<short>(r.Word());
    c.cy = static_cast<short>(r.Word());
    c.id = static_cast<int>(r.Dword());
    c.className = ClassName(r.NameOrOrdinal());
    c.text = r.NameOrOrdinal();
    // Counts the bytes of creation data that follow, not itself; they are skipped to reach the
    // next control.
    WORD extra = r.Word();
    for (WORD b = 0; b < extra; ++b) r.Byte();
    t.controls.push_back(c);
  }
  return true;
}

// These masks are compared for equality, so they spell out general bits such as WS_CHILD and
// WS_VISIBLE too; one extra or missing bit fails the test.
constexpr DWORD INFO = WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | WS_TABSTOP | ES_MULTILINE |
                       ES_AUTOVSCROLL | ES_AUTOHSCROLL | ES_READONLY;
constexpr DWORD HEADING = WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT;
constexpr DWORD CREDITS = WS_CHILD | WS_VISIBLE | WS_DISABLED | WS_GROUP | SS_CENTER;
constexpr DWORD CANCEL = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
constexpr DWORD NEXT = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON;
constexpr DWORD ANIMATION =
    WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ACS_CENTER | ACS_TRANSPARENT | ACS_AUTOPLAY;
constexpr DWORD BAR = WS_CHILD | WS_VISIBLE;
constexpr DWORD STATUS = WS_CHILD | WS_VISIBLE | WS_GROUP | SS_CENTER;

const wchar_t* const WORKING =
    L"Please wait while installing the Android. Do not touch the device!!";

// Sharing these rows holds a control to the same spot from page to page: Next ends at 277 + 50 =
// 327, 4 units before Cancel, which ends at 381 on a page 399 wide.
const Control Next = {IDC_NEXT, L"Button", L"Next", NEXT, 0, 277, 217, 50, 14};
const Control Cancel = {IDC_CANCEL, L"Button", L"Cancel", CANCEL, 0, 331, 217, 50, 14};
const Control Credits = {IDC_CREDITS, L"Static", L"*", CREDITS, 0, 8, 219, 256, 12};
const Control Animation = {
    IDC_ANIMATION, L"SysAnimate32", L"", ANIMATION, WS_EX_TRANSPARENT, 146, 109, 106, 31};

// The order of controls matters: it is compared index by index, so a changed tab order fails even
// if the controls are the same.
struct Expected {
  const char* name;
  int id;
  std::vector<Control> controls;
};

TEST(Templates, FramesAndControlsAreExactlyAsDesigned) {
  const std::vector<Expected> pages = {
      {"notes",
       IDD_NOTES,
       {Next,
        Cancel,
        {IDC_INFO_TEXT, L"Edit", L"", INFO, 0, 11, 94, 370, 114},
        {IDC_HEADING, L"Static", L"WARNING! READ THIS TEXT CAREFULLY BEFORE YOU CONTINUE:", HEADING,
         0, 11, 79, 368, 8},
        Credits}},
      {"readme",
       IDD_README,
       {{IDC_HEADING, L"Static", L"Information about Android:", HEADING, 0, 11, 79, 368, 13},
        Credits,
        Next,
        Cancel,
        {IDC_INFO_TEXT, L"Edit", L"", INFO, 0, 18, 97, 364, 110}}},
      {"connect",
       IDD_CONNECT,
       {{IDC_HEADING, L"Static", WORKING, HEADING, 0, 11, 79, 368, 13},
        Credits,
        Animation,
        {IDC_STATUS_LINE, L"Static", L"Waiting for USB connection...", STATUS, 0, 31, 164, 336, 12},
        Cancel}},
      {"progress",
       IDD_PROGRESS,
       {{IDC_HEADING, L"Static", WORKING, HEADING, 0, 11, 79, 368, 13},
        Credits,
        Animation,
        {IDC_PROGRESS_BAR, L"msctls_progress32", L"", BAR, 0, 40, 158, 319, 11},
        Cancel}},
      {"result",
       IDD_RESULT,
       {{IDC_HEADING, L"Static", L"Status:", HEADING, 0, 11, 79, 368, 13},
        Credits,
        Next,
        Cancel,
        {IDC_INFO_TEXT, L"Edit", L"", INFO, 0, 18, 97, 364, 110}}},
  };
  for (const Expected& page : pages) {
    SCOPED_TRACE(page.name);
    Template t;
    ASSERT_TRUE(LoadTemplate(page.id, t));
    EXPECT_EQ(t.style, static_cast<DWORD>(WS_CAPTION | DS_MODALFRAME | DS_CENTER | DS_SETFONT |
                                          DS_FIXEDSYS));
    EXPECT_EQ(t.exStyle, static_cast<DWORD>(WS_EX_TOPMOST));
    EXPECT_EQ(t.helpId, 0u);
    EXPECT_EQ(t.x, 0);
    EXPECT_EQ(t.y, 0);
    EXPECT_EQ(t.cx, 399);
    EXPECT_EQ(t.cy, 238);
    EXPECT_FALSE(t.hasMenu);
    EXPECT_FALSE(t.hasClass);
    EXPECT_EQ(t.pointSize, 8);
    EXPECT_EQ(t.weight, 400);
    EXPECT_EQ(t.italic, 0);
    EXPECT_EQ(t.charset, DEFAULT_CHARSET);
    EXPECT_EQ(t.typeface, L"MS Shell Dlg");
    // Stops on a different count, since the loop below indexes both lists with the same i.
    ASSERT_EQ(t.controls.size(), page.controls.size());
    for (size_t i = 0; i < page.controls.size(); ++i) {
      const Control& want = page.controls[i];
      const Control& got = t.controls[i];
      SCOPED_TRACE(want.id);
      EXPECT_EQ(got.id, want.id);
      // Window class names are not case-sensitive, so a difference in case is accepted here,
      // unlike in the texts below.
      EXPECT_EQ(_wcsicmp(got.className.c_str(), want.className.c_str()), 0);
      if (want.text == L"*") {
        EXPECT_FALSE(got.text.empty());
      } else {
        EXPECT_EQ(got.text, want.text);
      }
      EXPECT_EQ(got.style, want.style);
      EXPECT_EQ(got.exStyle, want.exStyle);
      EXPECT_EQ(got.x, want.x);
      EXPECT_EQ(got.y, want.y);
      EXPECT_EQ(got.cx, want.cx);
      EXPECT_EQ(got.cy, want.cy);
    }
  }
}

}  // namespace
