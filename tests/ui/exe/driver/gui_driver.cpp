// Drives the installer from outside, as a user would: finds the page that a
// running orlix-flasher.exe shows, reads its controls, presses its buttons and
// answers the exit confirmation. It writes nothing but its report on stdout.
//
//   gui-driver page [NAME] [--enabled] [--caption PREFIX] [--active]
//                   [--focus CONTROL] [--timeout MS]
//       waits for a page (any, or the named one; with --enabled until its Next
//       is enabled; with --caption until its caption begins with PREFIX; with
//       --active until it is the foreground window; with --focus until the
//       keyboard is on CONTROL: next, cancel, text) and reports it
//   gui-driver next | cancel          presses the button on the shown page
//   gui-driver question [--timeout MS]   waits for the exit confirmation and
//       reports it
//   gui-driver answer yes|no [--timeout MS]
//       waits for the exit confirmation, reports and answers it
//   gui-driver count                  processes of the program and their windows
//   gui-driver away [--timeout MS]
//       takes the foreground with a window of its own, says so ("away=taken"),
//       then waits until a page of the program is the foreground window again
//       and reports which ("foreground=NAME")
//
// A page is told by its controls, not by its title: the progress page's
// caption turns into the speed text. The report is one key=value per line;
// texts are escaped (\r \n \t \\ \xNN \uNNNN) so that each stays on one line.
// Exit status: 0 done, 1 not found in time, 2 bad usage.
#include <windows.h>
// these need the types of windows.h
#include <commctrl.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <set>
#include <string>

#include "res/resource_ids.h"

namespace {

constexpr wchar_t PROGRAM[] = L"orlix-flasher.exe";
constexpr DWORD POLL_MS = 20;
constexpr DWORD DEFAULT_TIMEOUT_MS = 20000;
constexpr UINT SEND_TIMEOUT_MS = 5000;

std::set<DWORD> ProgramProcesses() {
  std::set<DWORD> found;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return found;
  PROCESSENTRY32W entry;
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    const wchar_t* name = wcsrchr(entry.szExeFile, L'\\');
    name = name != nullptr ? name + 1 : entry.szExeFile;
    if (_wcsicmp(name, PROGRAM) == 0) found.insert(entry.th32ProcessID);
  }
  CloseHandle(snapshot);
  return found;
}

std::wstring Text(HWND window) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, SEND_TIMEOUT_MS,
                           &length)) {
    return L"";
  }
  std::wstring text(length + 1, L'\0');
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(&text[0]),
                           SMTO_ABORTIFHUNG, SEND_TIMEOUT_MS, &copied)) {
    return L"";
  }
  text.resize(copied);
  return text;
}

std::string Escaped(const std::wstring& text) {
  std::string out;
  char buffer[8];
  for (wchar_t c : text) {
    if (c == L'\r') {
      out += "\\r";
    } else if (c == L'\n') {
      out += "\\n";
    } else if (c == L'\t') {
      out += "\\t";
    } else if (c == L'\\') {
      out += "\\\\";
    } else if (c < 0x20) {
      snprintf(buffer, sizeof buffer, "\\x%02X", static_cast<unsigned>(c));
      out += buffer;
    } else if (c > 0x7E) {
      snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(c));
      out += buffer;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool IsDialog(HWND window) {
  wchar_t name[16] = {};
  GetClassNameW(window, name, 16);
  return wcscmp(name, L"#32770") == 0;
}

bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
  return text.compare(0, wcslen(prefix), prefix) == 0;
}

// The page a dialog is, by the controls it carries; null for anything else
// (the confirmation box has none of them).
const char* PageName(HWND dialog) {
  auto has = [dialog](int id) { return GetDlgItem(dialog, id) != nullptr; };
  if (!has(IDC_HEADING) || !has(IDC_CANCEL) || !has(IDC_CREDITS)) return nullptr;
  if (has(IDC_ANIMATION) && has(IDC_STATUS_LINE)) return "connect";
  if (has(IDC_ANIMATION) && has(IDC_PROGRESS_BAR)) return "progress";
  if (!has(IDC_NEXT) || !has(IDC_INFO_TEXT)) return nullptr;
  std::wstring heading = Text(GetDlgItem(dialog, IDC_HEADING));
  if (StartsWith(heading, L"WARNING!")) return "notes";
  if (heading == L"Information about Android:") return "readme";
  if (heading == L"Status:") return "result";
  return nullptr;
}

struct Search {
  std::set<DWORD> processes;
  HWND page = nullptr;
  int pages = 0;
  HWND box = nullptr;
  int windows = 0;
};

BOOL CALLBACK Visit(HWND window, LPARAM lParam) {
  auto* search = reinterpret_cast<Search*>(lParam);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (search->processes.count(process) == 0 || !IsWindowVisible(window)) return TRUE;
  ++search->windows;
  if (!IsDialog(window)) return TRUE;
  if (PageName(window) != nullptr) {
    search->page = window;
    ++search->pages;
  } else if (GetDlgItem(window, IDYES) != nullptr && GetDlgItem(window, IDNO) != nullptr) {
    search->box = window;
  }
  return TRUE;
}

Search Look() {
  Search search;
  search.processes = ProgramProcesses();
  if (!search.processes.empty()) EnumWindows(Visit, reinterpret_cast<LPARAM>(&search));
  return search;
}

void ReportWindow(HWND window) {
  RECT r;
  GetWindowRect(window, &r);
  printf("rect=%ld,%ld,%ld,%ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
}

// The control of the page that has the keyboard: next, cancel, text, another
// control's id, or none.
std::string FocusName(HWND page) {
  GUITHREADINFO info = {};
  info.cbSize = sizeof info;
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(page, nullptr), &info) ||
      info.hwndFocus == nullptr || !IsChild(page, info.hwndFocus)) {
    return "none";
  }
  switch (GetDlgCtrlID(info.hwndFocus)) {
    case IDC_NEXT:
      return "next";
    case IDC_CANCEL:
      return "cancel";
    case IDC_INFO_TEXT:
      return "text";
  }
  return std::to_string(GetDlgCtrlID(info.hwndFocus));
}

// The button Enter presses: the one with the keyboard when it is a push
// button, else the dialog's default.
const char* DefaultName(HWND page) {
  for (int id : {IDC_NEXT, IDC_CANCEL}) {
    HWND button = GetDlgItem(page, id);
    DWORD_PTR code = 0;
    if (button != nullptr &&
        SendMessageTimeoutW(button, WM_GETDLGCODE, 0, 0, SMTO_ABORTIFHUNG, SEND_TIMEOUT_MS,
                            &code) &&
        (code & DLGC_DEFPUSHBUTTON) != 0) {
      return id == IDC_NEXT ? "next" : "cancel";
    }
  }
  return "none";
}

void ReportPage(HWND page) {
  printf("page=%s\n", PageName(page));
  printf("foreground=%s\n", GetForegroundWindow() == page ? "yes" : "no");
  printf("focus=%s\n", FocusName(page).c_str());
  printf("default=%s\n", DefaultName(page));
  printf("caption=%s\n", Escaped(Text(page)).c_str());
  printf("heading=%s\n", Escaped(Text(GetDlgItem(page, IDC_HEADING))).c_str());
  HWND next = GetDlgItem(page, IDC_NEXT);
  printf("next=%s\n", next == nullptr ? "none" : IsWindowEnabled(next) ? "enabled" : "disabled");
  if (HWND status = GetDlgItem(page, IDC_STATUS_LINE)) {
    printf("status=%s\n", Escaped(Text(status)).c_str());
  }
  if (HWND line = GetDlgItem(page, IDC_PROGRESS_LINE)) {
    printf("progress=%s\n", Escaped(Text(line)).c_str());
  }
  if (HWND line = GetDlgItem(page, IDC_LOG_LINE)) {
    printf("log=%s\n", Escaped(Text(line)).c_str());
  }
  if (HWND bar = GetDlgItem(page, IDC_PROGRESS_BAR)) {
    DWORD_PTR position = 0;
    SendMessageTimeoutW(bar, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, SEND_TIMEOUT_MS, &position);
    printf("bar=%lu\n", static_cast<unsigned long>(position));
  }
  if (HWND info = GetDlgItem(page, IDC_INFO_TEXT)) {
    printf("text=%s\n", Escaped(Text(info)).c_str());
  }
  ReportWindow(page);
}

struct Options {
  const char* name = nullptr;
  bool enabled = false;
  const char* caption = nullptr;
  bool active = false;
  const char* focus = nullptr;
  DWORD timeout = DEFAULT_TIMEOUT_MS;
};

bool ParseOptions(int argc, char** argv, int first, Options& options) {
  for (int i = first; i < argc; ++i) {
    if (strcmp(argv[i], "--enabled") == 0) {
      options.enabled = true;
    } else if (strcmp(argv[i], "--caption") == 0 && i + 1 < argc) {
      options.caption = argv[++i];
    } else if (strcmp(argv[i], "--active") == 0) {
      options.active = true;
    } else if (strcmp(argv[i], "--focus") == 0 && i + 1 < argc) {
      options.focus = argv[++i];
    } else if (strcmp(argv[i], "--timeout") == 0 && i + 1 < argc) {
      options.timeout = static_cast<DWORD>(strtoul(argv[++i], nullptr, 10));
    } else if (argv[i][0] != '-' && options.name == nullptr) {
      options.name = argv[i];
    } else {
      return false;
    }
  }
  return true;
}

// Polls until found() holds; false when the time is up.
template <typename Found>
bool WaitFor(DWORD timeout, Found found) {
  const DWORD start = GetTickCount();
  for (;;) {
    if (found()) return true;
    if (GetTickCount() - start > timeout) return false;
    Sleep(POLL_MS);
  }
}

int CommandPage(const Options& options) {
  std::wstring caption;
  if (options.caption != nullptr) {
    for (const char* c = options.caption; *c != 0; ++c) caption += static_cast<wchar_t>(*c);
  }
  HWND page = nullptr;
  bool shown = WaitFor(options.timeout, [&] {
    Search search = Look();
    if (search.pages != 1) return false;
    page = search.page;
    if (options.name != nullptr && strcmp(PageName(page), options.name) != 0) return false;
    if (options.caption != nullptr && !StartsWith(Text(page), caption.c_str())) return false;
    if (options.active && GetForegroundWindow() != page) return false;
    if (options.focus != nullptr && FocusName(page) != options.focus) return false;
    HWND next = GetDlgItem(page, IDC_NEXT);
    return !options.enabled || (next != nullptr && IsWindowEnabled(next));
  });
  if (!shown) {
    Search search = Look();
    printf("error=no %s page%s%s%s%s%s%s (processes %zu, pages %d)\n",
           options.name != nullptr ? options.name : "single",
           options.enabled ? " with Next enabled" : "",
           options.caption != nullptr ? " with a caption beginning " : "",
           options.caption != nullptr ? options.caption : "",
           options.active ? " in the foreground" : "",
           options.focus != nullptr ? " with the keyboard on " : "",
           options.focus != nullptr ? options.focus : "", search.processes.size(), search.pages);
    if (search.page != nullptr) ReportPage(search.page);
    return 1;
  }
  ReportPage(page);
  return 0;
}

int CommandPress(int control, const char* what) {
  HWND page = nullptr;
  if (!WaitFor(DEFAULT_TIMEOUT_MS, [&] {
        Search search = Look();
        page = search.pages == 1 ? search.page : nullptr;
        return page != nullptr;
      })) {
    printf("error=no page to press %s on\n", what);
    return 1;
  }
  HWND button = GetDlgItem(page, control);
  if (button == nullptr) {
    printf("error=the %s page has no %s\n", PageName(page), what);
    return 1;
  }
  printf("pressed=%s\npage=%s\n", what, PageName(page));
  // Posted, as a click would be: Cancel opens a message box that would block
  // a sent message until it is answered.
  PostMessageW(page, WM_COMMAND, MAKEWPARAM(control, BN_CLICKED), reinterpret_cast<LPARAM>(button));
  return 0;
}

// answer is "yes", "no", or null to leave the confirmation open.
int CommandAnswer(const char* answer, const Options& options) {
  int button = 0;
  if (answer != nullptr) {
    button = strcmp(answer, "yes") == 0 ? IDYES : strcmp(answer, "no") == 0 ? IDNO : 0;
    if (button == 0) return 2;
  }
  HWND box = nullptr;
  HWND page = nullptr;
  if (!WaitFor(options.timeout, [&] {
        Search search = Look();
        box = search.box;
        page = search.page;
        return box != nullptr;
      })) {
    printf("error=no confirmation shown\n");
    return 1;
  }
  printf("question=%s\n", Escaped(Text(GetDlgItem(box, 0xFFFF))).c_str());
  printf("caption=%s\n", Escaped(Text(box)).c_str());
  printf("owned-by-page=%s\n", page != nullptr && GetWindow(box, GW_OWNER) == page ? "yes" : "no");
  ReportWindow(box);
  if (answer == nullptr) return 0;
  PostMessageW(box, WM_COMMAND, button, reinterpret_cast<LPARAM>(GetDlgItem(box, button)));
  if (!WaitFor(options.timeout, [&] { return !IsWindow(box) || !IsWindowVisible(box); })) {
    printf("error=confirmation stayed open\n");
    return 1;
  }
  printf("answered=%s\n", answer);
  return 0;
}

LRESULT CALLBACK AwayProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

// Waits while serving the window's messages; true once found() holds.
template <typename Found>
bool PumpUntil(DWORD timeout, Found found) {
  return WaitFor(timeout, [&] {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    return found();
  });
}

int CommandAway(const Options& options) {
  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = AwayProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"OrlixDriverAway";
  RegisterClassW(&windowClass);
  HWND away = CreateWindowExW(0, L"OrlixDriverAway", L"gui-driver away", WS_OVERLAPPEDWINDOW, 0, 0,
                              200, 100, nullptr, nullptr, windowClass.hInstance, nullptr);
  if (away == nullptr) {
    printf("error=no window of its own\n");
    return 1;
  }
  ShowWindow(away, SW_SHOW);
  SetForegroundWindow(away);
  if (!PumpUntil(options.timeout, [&] { return GetForegroundWindow() == away; })) {
    printf("error=could not take the foreground\n");
    return 1;
  }
  printf("away=taken\n");
  fflush(stdout);
  HWND page = nullptr;
  if (!PumpUntil(options.timeout, [&] {
        Search search = Look();
        page = search.pages == 1 ? search.page : nullptr;
        return page != nullptr && GetForegroundWindow() == page;
      })) {
    printf("error=no page of the program came to the foreground\n");
    return 1;
  }
  printf("foreground=%s\n", PageName(page));
  DestroyWindow(away);
  return 0;
}

int CommandCount() {
  Search search = Look();
  printf("processes=%zu\nwindows=%d\npages=%d\n", search.processes.size(), search.windows,
         search.pages);
  return 0;
}

int Usage() {
  printf(
      "usage: gui-driver page [NAME] [--enabled] [--caption PREFIX] [--active]\n"
      "                       [--focus CONTROL] [--timeout MS] |\n"
      "       next | cancel |\n"
      "       question [--timeout MS] | answer yes|no [--timeout MS] | count |\n"
      "       away [--timeout MS]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const char* command = argv[1];
  int status = 2;
  Options options;
  if (strcmp(command, "page") == 0 && ParseOptions(argc, argv, 2, options)) {
    status = CommandPage(options);
  } else if (strcmp(command, "next") == 0 && argc == 2) {
    status = CommandPress(IDC_NEXT, "next");
  } else if (strcmp(command, "cancel") == 0 && argc == 2) {
    status = CommandPress(IDC_CANCEL, "cancel");
  } else if (strcmp(command, "question") == 0 && ParseOptions(argc, argv, 2, options) &&
             options.name == nullptr) {
    status = CommandAnswer(nullptr, options);
  } else if (strcmp(command, "answer") == 0 && argc >= 3 && ParseOptions(argc, argv, 3, options) &&
             options.name == nullptr) {
    status = CommandAnswer(argv[2], options);
  } else if (strcmp(command, "count") == 0 && argc == 2) {
    status = CommandCount();
  } else if (strcmp(command, "away") == 0 && ParseOptions(argc, argv, 2, options) &&
             options.name == nullptr) {
    status = CommandAway(options);
  } else {
    return Usage();
  }
  fflush(stdout);
  return status;
}
