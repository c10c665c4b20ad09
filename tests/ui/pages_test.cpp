// What each page does on its own: the worker's messages, Next, the readme
// file, the waiting clip, the bounce bar and the result text.
#include <windows.h>
// commctrl.h needs the types of windows.h
#include <commctrl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/error_log.h"
#include "tests/ui/fake_worker.h"
#include "tests/ui/page_fixture.h"
#include "tests/ui/page_harness.h"
#include "ui/app_state.h"
#include "ui/install_log.h"
#include "ui/install_thread.h"
#include "ui/pages.h"

namespace {

using PagesTest = PageTest;

// Also false on a page without a Next button, because IsWindowEnabled fails for a null window.
bool NextEnabled(const PageRun& run) {
  return IsWindowEnabled(GetDlgItem(run.window(), IDC_NEXT)) != FALSE;
}

// The page events reset themselves when a wait succeeds, so a true answer uses up the signal and a
// second call would return false.
bool Signalled(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

TEST_F(PagesTest, NotesShowTheReleaseNotesAndLeadToTheReadme) {
  PageRun run(new NotesPage);
  ASSERT_TRUE(run.Open());
  EXPECT_EQ(run.ControlText(IDC_INFO_TEXT), ReleaseNotes);
  // SendMessageW returns when the page's thread has handled the click, but the dialog's loop still
  // has to finish; the result is therefore read only after WaitEnded.
  SendMessageW(run.window(), WM_COMMAND, MAKEWPARAM(IDC_NEXT, BN_CLICKED), 0);
  ASSERT_TRUE(run.WaitEnded());
  EXPECT_EQ(run.result(), WIZARD_README);
}

// The control that has the keyboard on the page's thread, and the push button
// that Enter would press.
HWND FocusOf(const PageRun& run) {
  GUITHREADINFO info = {};
  // The call fails unless the size is filled in. GetFocus would not do here, as it sees only the
  // calling thread's windows.
  info.cbSize = sizeof info;
  GetGUIThreadInfo(run.threadId(), &info);
  return info.hwndFocus;
}

bool IsDefaultButton(const PageRun& run, int id) {
  // Asks the button itself how it is drawn, which is separate from the default id that the dialog
  // keeps.
  return (SendDlgItemMessageW(run.window(), id, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON) != 0;
}

TEST_F(PagesTest, NotesComeUpInTheForegroundWithTheKeyboardOnNext) {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  auto animate = reinterpret_cast<AnimateWindowFunction>(
      reinterpret_cast<void*>(GetProcAddress(user32, "AnimateWindow")));
  ASSERT_NE(animate, nullptr);
  // The null entry makes the page come up without the animation; focus, foreground and default
  // button must be the same either way.
  for (AnimateWindowFunction fade : {animate, static_cast<AnimateWindowFunction>(nullptr)}) {
    SCOPED_TRACE(fade != nullptr ? "fading in" : "without the fade");
    AnimateWindowEntry = fade;
    PageRun run(new NotesPage);
    const bool opened = run.Open();
    // Put back before the assertion, which may leave the test at once and would otherwise pass the
    // fade on to later tests.
    AnimateWindowEntry = nullptr;
    ASSERT_TRUE(opened);
    EXPECT_EQ(GetForegroundWindow(), run.window());
    EXPECT_EQ(FocusOf(run), GetDlgItem(run.window(), IDC_NEXT));
    EXPECT_TRUE(IsDefaultButton(run, IDC_NEXT));
    EXPECT_FALSE(IsDefaultButton(run, IDC_CANCEL));
  }
}

TEST_F(PagesTest, ReadmeMakesNextTheDefaultOnceTheLayoutIsLoaded) {
  struct Case {
    const char* name;
    bool userMovesToText;
    int focusAfter;
  };
  // Enabling Next may take the keyboard from Cancel, where the dialog put it, but not from a
  // control the user has chosen. Next becomes the default button in both cases.
  for (Case c : {Case{"keyboard where the page put it", false, IDC_NEXT},
                 Case{"keyboard moved to the text by the user", true, IDC_INFO_TEXT}}) {
    SCOPED_TRACE(c.name);
    PageRun run(new ReadmePage);
    ASSERT_TRUE(run.Open());
    // With Next disabled the dialog starts the keyboard on Cancel.
    EXPECT_EQ(FocusOf(run), GetDlgItem(run.window(), IDC_CANCEL));
    if (c.userMovesToText) {
      ASSERT_TRUE(run.OnPageThread([&] { SetFocus(GetDlgItem(run.window(), IDC_INFO_TEXT)); }));
    }
    SendMessageW(run.window(), WM_INSTALL_LAYOUT_LOADED, 1, 0);
    EXPECT_EQ(FocusOf(run), GetDlgItem(run.window(), c.focusAfter));
    // The dialog's record of its default id and the look of the buttons can disagree, so this line
    // checks the first and the next two the second.
    EXPECT_EQ(SendMessageW(run.window(), DM_GETDEFID, 0, 0), MAKELONG(IDC_NEXT, DC_HASDEFID));
    EXPECT_TRUE(IsDefaultButton(run, IDC_NEXT));
    EXPECT_FALSE(IsDefaultButton(run, IDC_CANCEL));
    // Enter goes on from wherever the keyboard is.
    PostMessageW(FocusOf(run), WM_KEYDOWN, VK_RETURN, 0);
    ASSERT_TRUE(run.WaitEnded());
    EXPECT_EQ(run.result(), WIZARD_CONNECT);
    // Cancel had the keyboard at first, so the zero shows that Enter pressed Next and did not
    // cancel the installation.
    EXPECT_EQ(InstallCancelled.load(), 0);
  }
}

TEST_F(PagesTest, ReadmeNextWaitsForTheLayoutReport) {
  struct Case {
    WPARAM loaded;
    INT_PTR next;
  };
  // The page tests only for zero: 7 leads to the connect page just as 1 does, while 0, a layout
  // that failed to load, leads straight to the result.
  for (Case c : {Case{1, WIZARD_CONNECT}, Case{0, WIZARD_RESULT}, Case{7, WIZARD_CONNECT}}) {
    SCOPED_TRACE(c.loaded);
    // SetUp runs once for the whole loop and this event stays signalled, so without the reset a
    // later pass would not wait for its own worker.
    ResetEvent(FakeWorkerStarted);
    PageRun run(new ReadmePage);
    ASSERT_TRUE(run.Open());
    // The worker starts once the page is current, so its messages reach it.
    ASSERT_EQ(WaitForSingleObject(FakeWorkerStarted, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(FakeWorkerSawPage, run.window());
    EXPECT_FALSE(NextEnabled(run));

    // A disabled button sends no clicks, so the command goes to the page directly: the page itself
    // has to refuse it.
    SendMessageW(run.window(), WM_COMMAND, MAKEWPARAM(IDC_NEXT, BN_CLICKED), 0);
    EXPECT_TRUE(run.StillOpen());

    EXPECT_EQ(SendMessageW(run.window(), WM_INSTALL_LAYOUT_LOADED, c.loaded, 0), 0);
    EXPECT_TRUE(NextEnabled(run));
    EXPECT_TRUE(run.StillOpen());
    // The odd notification code shows that the page goes by the control id in the low word alone.
    SendMessageW(run.window(), WM_COMMAND, MAKEWPARAM(IDC_NEXT, 0x5A5A), 0);
    ASSERT_TRUE(run.WaitEnded());
    EXPECT_EQ(run.result(), c.next);
  }
}

TEST_F(PagesTest, ReadmeShowsTheFileOrSaysItIsMissing) {
  const std::wstring missing = L"Readme.txt for this release is missing.";
  const std::string accented = "Caf\xE9 \xB1 50\r\n";
  wchar_t ansi[32] = {};
  MultiByteToWideChar(CP_ACP, 0, accented.data(), static_cast<int>(accented.size()), ansi, 32);
  struct Case {
    const char* name;
    bool create;
    std::string bytes;
    bool heldOpen;
    std::wstring shown;
  };
  const Case cases[] = {
      {"missing", false, "", false, missing},
      {"empty", true, "", false, missing},
      {"text", true, "First line\r\nSecond line\r\n", false, L"First line\r\nSecond line\r\n"},
      {"zero byte", true, std::string("Shown\r\nup to\0hidden after", 25), false,
       L"Shown\r\nup to"},
      {"zero byte first", true, std::string("\0all hidden", 11), false, L""},
      {"ANSI code page", true, accented, false, ansi},
      // As Notepad saves it: UTF-8, with its mark or without.
      {"UTF-8 with its mark", true, "\xEF\xBB\xBFOrlix f\xC3\xBCr Kestrel \xE2\x80\x94 1.5\r\n",
       false, L"Orlix f\u00FCr Kestrel \u2014 1.5\r\n"},
      {"UTF-8 without a mark", true, "Orlix f\xC3\xBCr Kestrel \xE2\x80\x94 1.5\r\n", false,
       L"Orlix f\u00FCr Kestrel \u2014 1.5\r\n"},
      {"the mark alone", true, "\xEF\xBB\xBF", false, L""},
      {"UTF-8 up to a zero byte", true, std::string("f\xC3\xBCr\0\xE9", 6), false, L"f\u00FCr"},
      {"held open elsewhere", true, "Locked text", true, missing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteFileW(L"Readme.txt");
    if (c.create) WriteFile("Readme.txt", c.bytes);
    HANDLE holder = INVALID_HANDLE_VALUE;
    if (c.heldOpen) {
      holder = CreateFileW(L"Readme.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    }
    {
      PageRun run(new ReadmePage);
      ASSERT_TRUE(run.Open());
      EXPECT_EQ(run.ControlText(IDC_INFO_TEXT), c.shown);
    }
    if (holder != INVALID_HANDLE_VALUE) CloseHandle(holder);
  }
}

TEST_F(PagesTest, ConnectPageReleasesTheWorkerAndFollowsTheConnection) {
  struct Case {
    WPARAM connected;
    INT_PTR next;
  };
  for (Case c : {Case{1, WIZARD_PROGRESS}, Case{0, WIZARD_RESULT}}) {
    SCOPED_TRACE(c.connected);
    // Drops a signal left from before, so that the check below can only see the one this page
    // sets.
    ResetEvent(ConnectPageShown);
    PageRun run(new ConnectPage);
    ASSERT_TRUE(run.Open());
    EXPECT_TRUE(Signalled(ConnectPageShown));
    EXPECT_FALSE(Signalled(ProgressPageShown));
    EXPECT_EQ(run.ControlText(IDC_STATUS_LINE), L"Waiting for USB connection...");
    // Playing needs an open clip.
    EXPECT_TRUE(SendDlgItemMessageW(run.window(), IDC_ANIMATION, ACM_PLAY, static_cast<WPARAM>(-1),
                                    MAKELPARAM(0, 0xFFFF)));
    // Neither Next nor a command of its number moves this page on.
    EXPECT_EQ(GetDlgItem(run.window(), IDC_NEXT), nullptr);
    SendMessageW(run.window(), WM_COMMAND, IDC_NEXT, 0);
    EXPECT_TRUE(run.StillOpen());
    EXPECT_EQ(SendMessageW(run.window(), WM_INSTALL_CONNECTED, c.connected, 0), 0);
    ASSERT_TRUE(run.WaitEnded());
    EXPECT_EQ(run.result(), c.next);
  }
}

// The worker's report arrives while the exit question is open: the page takes
// note and ends after the answer, Yes leaving the wizard whatever came.
TEST_F(PagesTest, AWorkerMessageWhileTheExitQuestionIsOpen) {
  struct Case {
    WPARAM connected;
    WPARAM answer;
    INT_PTR next;
    int32_t cancelled;
  };
  // All four combinations. Yes gives WIZARD_EXIT and sets InstallCancelled whatever the report
  // was; with No the report decides, 0 leading to the result page and 1 to the progress page.
  const Case cases[] = {
      {0, IDNO, WIZARD_RESULT, 0},
      {0, IDYES, WIZARD_EXIT, 1},
      {1, IDYES, WIZARD_EXIT, 1},
      {1, IDNO, WIZARD_PROGRESS, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "connected " << c.connected << ", answer "
                                      << (c.answer == IDYES ? "Yes" : "No"));
    // A Yes in an earlier case leaves the flag at 1, and SetUp does not run again between cases.
    InstallCancelled.store(0);
    PageRun run(new ConnectPage);
    ASSERT_TRUE(run.Open());
    // Posted, not sent: the page does not come back from this command until the question is
    // answered, so SendMessageW would block the test that has to answer it.
    PostMessageW(run.window(), WM_COMMAND, MAKEWPARAM(IDC_CANCEL, BN_CLICKED), 0);
    HWND box = WaitForMessageBox(run.threadId(), run.window());
    ASSERT_NE(box, nullptr);
    // Handled by the box's own loop on the page's thread, as from the worker.
    EXPECT_EQ(SendMessageW(run.window(), WM_INSTALL_CONNECTED, c.connected, 0), 0);
    EXPECT_TRUE(IsWindow(box));
    // The thread is still running, so the report alone has not ended the dialog.
    EXPECT_EQ(WaitForSingleObject(run.threadHandle(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    // Answers as a press of the button would, with the button's id as the command.
    PostMessageW(box, WM_COMMAND, c.answer, 0);
    ASSERT_TRUE(run.WaitEnded());
    EXPECT_EQ(run.result(), c.next);
    EXPECT_EQ(InstallCancelled.load(), c.cancelled);
  }
}

TEST_F(PagesTest, ProgressBarBouncesOnEveryTimer) {
  PageRun run(new ProgressPage);
  ASSERT_TRUE(run.Open());
  EXPECT_TRUE(Signalled(ProgressPageShown));
  EXPECT_FALSE(Signalled(ConnectPageShown));
  // ACM_PLAY succeeds only with a clip loaded. The -1 repeats it without end, and 0 to 0xFFFF
  // spans it from the first frame to the last.
  EXPECT_TRUE(SendDlgItemMessageW(run.window(), IDC_ANIMATION, ACM_PLAY, static_cast<WPARAM>(-1),
                                  MAKELPARAM(0, 0xFFFF)));
  HWND bar = GetDlgItem(run.window(), IDC_PROGRESS_BAR);
  // TRUE asks for the lower limit and FALSE for the upper one, so the bar runs from 0 to 1000.
  EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, TRUE, 0), 0);
  EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, FALSE, 0), 1000);

  auto* page = static_cast<ProgressPage*>(run.page());
  // KillTimer fails for a timer that does not exist, so its answer tells whether the page had
  // started one.
  bool timerWasSet = false;
  std::vector<LRESULT> shown;
  // All ticks go into one job, so nothing else from the page's queue comes between them. The
  // vector is read only after the job has reported back.
  ASSERT_TRUE(run.OnPageThread([&] {
    // Stop the page's own timer and start the bar again from 0, so that only
    // the test's ticks move it.
    timerWasSet = KillTimer(run.window(), BOUNCE_TIMER_ID) != FALSE;
    page->bouncePosition = 0;
    page->bounceRising = true;
    // The bar moves 50 a tick, and shown[n] holds the position after tick n + 1. Tick 20 reaches
    // 1000, tick 21 turns back to 950, tick 40 is at 0 and tick 41 rises to 50 again.
    for (int tick = 1; tick <= 41; ++tick) {
      // Even ticks carry the page's own timer id and odd ones a different id; both must move the
      // bar.
      SendMessageW(run.window(), WM_TIMER, tick % 2 == 0 ? BOUNCE_TIMER_ID : 7, 0);
      shown.push_back(SendMessageW(bar, PBM_GETPOS, 0, 0));
    }
  }));
  EXPECT_TRUE(timerWasSet);
  ASSERT_EQ(shown.size(), 41u);
  EXPECT_EQ(shown[0], 50);  // a foreign timer id moves it too
  EXPECT_EQ(shown[19], 1000);
  EXPECT_EQ(shown[20], 950);
  EXPECT_EQ(shown[39], 0);
  EXPECT_EQ(shown[40], 50);
}

TEST_F(PagesTest, ProgressPageEndsOnFinishedWhateverTheOutcome) {
  struct Case {
    const char* name;
    UINT message;
    WPARAM wParam;
    INT_PTR next;
  };
  // A failed installation goes to the same result page as a finished one, since that page tells
  // them apart by the error log. The command of Next ends the dialog too, but with WIZARD_EXIT.
  const Case cases[] = {
      {"finished", WM_INSTALL_FINISHED, 1, WIZARD_RESULT},
      {"failed", WM_INSTALL_FINISHED, 0, WIZARD_RESULT},
      {"command of Next", WM_COMMAND, IDC_NEXT, WIZARD_EXIT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageRun run(new ProgressPage);
    ASSERT_TRUE(run.Open());
    SendMessageW(run.window(), c.message, c.wParam, 0);
    ASSERT_TRUE(run.WaitEnded());
    EXPECT_EQ(run.result(), c.next);
  }
}

// The line under the bar follows what the worker publishes, on the page's own
// timer.
TEST_F(PagesTest, ProgressLineFollowsThePublishedProgress) {
  // SetUp does not touch the published progress or the partition table, so this test sets both
  // itself and clears them at its end.
  ResetProgress(PublishedProgress);
  LoadedPartitionTable = PartitionTable{};
  LoadedPartitionTable.count = 2;
  strcpy(LoadedPartitionTable.entries[0].name, "boot");
  strcpy(LoadedPartitionTable.entries[1].name, "system");
  const uint64_t total = 211813352;
  PageRun run(new ProgressPage);
  ASSERT_TRUE(run.Open());
  // Nothing has been published yet, so the line shows its opening text.
  EXPECT_EQ(run.ControlText(IDC_PROGRESS_LINE), L"Preparing the phone's partitions...");
  HWND line = GetDlgItem(run.window(), IDC_PROGRESS_LINE);
  EXPECT_EQ(GetWindowLongPtrW(line, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(LabelWndProc));
  RECT bar, place;
  GetWindowRect(GetDlgItem(run.window(), IDC_PROGRESS_BAR), &bar);
  GetWindowRect(line, &place);
  EXPECT_GE(place.top, bar.bottom);

  // Half the data in 80 s: as much again to go. Nothing is sent to the page.
  const uint32_t now = GetTickCount();
  // Index 1 is the second of the two entries, hence "system (2 of 2)". 80000 ms for half of
  // 211813352 bytes leaves another 80 s, shown as 1 min 20 s, and the total reads 211.8 MB because
  // a megabyte counts as 1000000 bytes.
  PublishBlock(PublishedProgress, BlockProgress{1, 540672, true, 80000, total / 2, total}, now);
  for (int i = 0; i < 3; ++i) {
    // These blocks repeat the same byte count, so the line stays at 50 %.
    PublishBlock(PublishedProgress, BlockProgress{1, 540672, true, 10, total / 2, total}, now);
  }
  const std::wstring writing = L"Writing system (2 of 2): 50 % of 211.8 MB, about 1 min 20 s left";
  // The page's own timer has to bring the new text, so the test looks every 20 ms, up to 150
  // times. Running out of time is not reported here; the comparison after the loop then fails and
  // shows the text it found.
  for (int waited = 0; waited < 3000 && run.ControlText(IDC_PROGRESS_LINE) != writing;
       waited += 20) {
    Sleep(20);
  }
  EXPECT_EQ(run.ControlText(IDC_PROGRESS_LINE), writing);

  // With all bytes written there is nothing left to estimate, and the line changes to the checking
  // text.
  PublishBlock(PublishedProgress, BlockProgress{1, 540672, true, 10, total, total}, now);
  // The tick is sent by hand, so the new text is there when the job returns and no polling is
  // needed.
  ASSERT_TRUE(run.OnPageThread([&] { SendMessageW(run.window(), WM_TIMER, BOUNCE_TIMER_ID, 0); }));
  EXPECT_EQ(run.ControlText(IDC_PROGRESS_LINE), L"Checking the installation...");
  ResetProgress(PublishedProgress);
  LoadedPartitionTable = PartitionTable{};
}

// The line under the result names the log, which receives the page's text;
// the text itself stays as it is.
std::string ReadWholeFile(const std::wstring& path) {
  std::string bytes;
  FILE* file = _wfopen(path.c_str(), L"rb");
  if (file == nullptr) return bytes;
  char buffer[4096];
  for (size_t got; (got = fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, got);
  fclose(file);
  return bytes;
}

// The log's place is all there, in a field that can be selected and copied,
// also when the path is longer than the field is wide.
TEST_F(PagesTest, ResultSaysWhereTheLogIs) {
  const std::wstring deep =
      directory_ + L"\\" + std::wstring(60, L'p') + L"\\" + std::wstring(60, L'q') + L" folder";
  ASSERT_TRUE(CreateDirectoryW((directory_ + L"\\" + std::wstring(60, L'p')).c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr));
  for (int place = 0; place < 3; ++place) {
    const bool withLog = place != 2;
    SCOPED_TRACE(place == 0   ? "with a log"
                 : place == 1 ? "with a log in a deep folder"
                              : "without one");
    if (place == 1) SetCurrentDirectoryW(deep.c_str());
    if (withLog) {
      ASSERT_TRUE(ProcessInstallLog.Open());
    }
    const std::wstring path = ProcessInstallLog.Path();
    LogFailure(ProcessErrorLog, "engine/install_worker.cpp", 7, "USB init failed");
    {
      PageRun run(new ResultPage);
      ASSERT_TRUE(run.Open());
      EXPECT_EQ(run.ControlText(IDC_INFO_TEXT),
                L"Error happen\r\nRead below for more information\r\n\r\n"
                L"Error Description: USB init failed\r\n"
                L"Info: engine/install_worker.cpp (7)\r\n\r\n");
      const std::wstring shown = withLog ? L"Log file: " + path : L"No log file could be written.";
      EXPECT_EQ(run.ControlText(IDC_LOG_LINE), shown);
      HWND field = GetDlgItem(run.window(), IDC_LOG_LINE);
      wchar_t kind[16] = {};
      GetClassNameW(field, kind, 16);
      EXPECT_EQ(lstrcmpiW(kind, L"Edit"), 0) << kind;
      EXPECT_NE(GetWindowLongW(field, GWL_STYLE) & ES_READONLY, 0);
      EXPECT_EQ(SendMessageW(field, WM_GETFONT, 0, 0),
                reinterpret_cast<LRESULT>(run.page()->labelFont));
      // Selected whole, as a user does before copying it.
      SendMessageW(field, EM_SETSEL, 0, -1);
      DWORD from = 0, to = 0;
      SendMessageW(field, EM_GETSEL, reinterpret_cast<WPARAM>(&from),
                   reinterpret_cast<LPARAM>(&to));
      EXPECT_EQ(from, 0u);
      EXPECT_EQ(to, shown.size());
      RECT text, place;
      GetWindowRect(GetDlgItem(run.window(), IDC_INFO_TEXT), &text);
      GetWindowRect(field, &place);
      EXPECT_GE(place.top, text.bottom);
    }
    ClearErrorLog(ProcessErrorLog);
    if (place == 1) SetCurrentDirectoryW(directory_.c_str());
    if (!withLog) continue;
    ProcessInstallLog.Close();
    const std::string logged = ReadWholeFile(path);
    DeleteFileW(path.c_str());
    EXPECT_NE(logged.find("  result:\r\n    Error happen\r\n    Read below for more "
                          "information\r\n\r\n    Error Description: USB init failed\r\n"),
              std::string::npos)
        << logged;
  }
  RemoveDirectoryW(deep.c_str());
  RemoveDirectoryW((directory_ + L"\\" + std::wstring(60, L'p')).c_str());
}

// The wizard's log ends as orlix-flash's does: the data sent, the time and
// the average speed, after a success or once any block was accepted.
TEST_F(PagesTest, ResultLogEndsWithTheTotalsOfTheTransfer) {
  struct Case {
    const char* name;
    bool success;
    uint32_t blocks;
    const char* lastLine;
  };
  const Case cases[] = {
      {"success", true, 2, "Sent 1.1 MB in 2.0 s, 0.5 MB/s on average."},
      {"failure after two blocks", false, 2, "Sent 1.1 MB in 2.0 s, 0.5 MB/s on average."},
      {"failure before any block", false, 0, "    Info: engine/install_worker.cpp (7)"},
      {"success without data", true, 0, "Sent 0.0 MB in 0.0 s."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetProgress(PublishedProgress);
    for (uint32_t i = 1; i <= c.blocks; ++i) {
      PublishBlock(PublishedProgress, BlockProgress{0, 540672, true, 1000, 540672 * i, 1081344},
                   10000 + 1000 * i);
    }
    if (!c.success) LogFailure(ProcessErrorLog, "engine/install_worker.cpp", 7, "USB init failed");
    ASSERT_TRUE(ProcessInstallLog.Open());
    const std::wstring path = ProcessInstallLog.Path();
    {
      PageRun run(new ResultPage);
      ASSERT_TRUE(run.Open());
    }
    ProcessInstallLog.Close();
    ClearErrorLog(ProcessErrorLog);
    std::string logged = ReadWholeFile(path);
    DeleteFileW(path.c_str());
    while (!logged.empty() && (logged.back() == '\n' || logged.back() == '\r')) logged.pop_back();
    const size_t last = logged.rfind("\r\n");
    const std::string line = logged.substr(last == std::string::npos ? 0 : last + 2);
    // The totals are an entry of their own, behind its time stamp.
    constexpr size_t STAMP = sizeof "2027-01-02 15:40:56.000  " - 1;
    const bool entry = c.lastLine[0] != ' ';
    EXPECT_EQ(entry && line.size() > STAMP ? line.substr(STAMP) : line, c.lastLine) << logged;
  }
  ResetProgress(PublishedProgress);
}
TEST_F(PagesTest, ResultShowsSuccessOrTheReportNewestFirst) {
  ASSERT_EQ(ProcessErrorLog.count, 0u);
  {
    PageRun run(new ResultPage);
    ASSERT_TRUE(run.Open());
    EXPECT_EQ(run.ControlText(IDC_INFO_TEXT),
              L"Congratulations! Installation successfully completed.");
    SendMessageW(run.window(), WM_COMMAND, MAKEWPARAM(IDC_NEXT, BN_CLICKED), 0);
    ASSERT_TRUE(run.WaitEnded());
    EXPECT_EQ(run.result(), WIZARD_EXIT);
  }
  LogFailure(ProcessErrorLog, "engine/layout_parser.cpp", 42, "CONFIG: params are missing");
  LogFailure(ProcessErrorLog, "engine/install_worker.cpp", 7, "Config load failed.");
  PageRun run(new ResultPage);
  ASSERT_TRUE(run.Open());
  EXPECT_EQ(run.ControlText(IDC_INFO_TEXT),
            L"Error happen\r\nRead below for more information\r\n\r\n"
            L"Error Description: Config load failed.\r\n"
            L"Info: engine/install_worker.cpp (7)\r\n\r\n"
            L"Error Description: CONFIG: params are missing\r\n"
            L"Info: engine/layout_parser.cpp (42)\r\n\r\n");
  // The page reads the records and leaves them.
  EXPECT_EQ(ProcessErrorLog.count, 2u);
  ClearErrorLog(ProcessErrorLog);
}

}  // namespace
