// The wizard's front end of the install sequence on real windows: the three
// messages to whichever page is open, the page events, the exit flag, and the
// speed caption of every full block, posted to the page.
#include "ui/window_front_end.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/app_state.h"
#include "ui/install_thread.h"
#include "ui/page_caption.h"

namespace {

struct Seen {
  UINT message;
  WPARAM wParam;
  HWND window;
};
std::vector<Seen> seen;
int captionsSet = 0;
std::vector<std::wstring> captionsInOrder;

LRESULT CALLBACK ProbeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_SETTEXT) {
    ++captionsSet;
    captionsInOrder.push_back(reinterpret_cast<const wchar_t*>(lParam));
  }
  if (message == WM_INSTALL_CAPTION) {
    ShowPostedCaption(window, lParam);
    return 0;
  }
  if (message >= WM_INSTALL_CONNECTED && message <= WM_INSTALL_LAYOUT_LOADED) {
    seen.push_back({message, wParam, window});
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

class WindowFrontEndTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    WNDCLASSW probeClass = {};
    probeClass.lpfnWndProc = ProbeProc;
    probeClass.hInstance = GetModuleHandleW(nullptr);
    probeClass.lpszClassName = L"OrlixFrontEndProbe";
    RegisterClassW(&probeClass);
  }
  void SetUp() override {
    for (HWND& page : pages) {
      page = CreateWindowExW(0, L"OrlixFrontEndProbe", L"Installing", WS_OVERLAPPEDWINDOW, 0, 0,
                             200, 100, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
      ASSERT_NE(nullptr, page);
    }
    CurrentPageWindow = pages[0];
    seen.clear();
    captionsSet = 0;
    captionsInOrder.clear();
  }
  void TearDown() override {
    CurrentPageWindow = nullptr;
    for (HWND page : pages) DestroyWindow(page);
    InstallCancelled = 0;
  }
  // The page's thread takes the captions posted to it.
  static void Pump() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }
  std::wstring Caption(HWND window) {
    wchar_t text[128] = {};
    GetWindowTextW(window, text, 128);
    return text;
  }

  HWND pages[2] = {};
  WindowFrontEnd frontEnd;
};

TEST_F(WindowFrontEndTest, EachReportGoesToThePageOpenAtThatMoment) {
  frontEnd.LayoutLoaded(true);
  CurrentPageWindow = pages[1];
  frontEnd.Connected(false);
  frontEnd.Finished(true);
  ASSERT_EQ(3u, seen.size());
  EXPECT_EQ(WM_INSTALL_LAYOUT_LOADED, seen[0].message);
  EXPECT_EQ(1u, seen[0].wParam);
  EXPECT_EQ(pages[0], seen[0].window);
  EXPECT_EQ(WM_INSTALL_CONNECTED, seen[1].message);
  EXPECT_EQ(0u, seen[1].wParam);
  EXPECT_EQ(pages[1], seen[1].window);
  EXPECT_EQ(WM_INSTALL_FINISHED, seen[2].message);
  EXPECT_EQ(1u, seen[2].wParam);
}

TEST_F(WindowFrontEndTest, StagesAreKnownThroughThePageEvents) {
  const HANDLE savedConnect = ConnectPageShown;
  const HANDLE savedProgress = ProgressPageShown;
  ConnectPageShown = nullptr;
  ProgressPageShown = nullptr;
  EXPECT_FALSE(frontEnd.WaitForConnectStage());
  EXPECT_FALSE(frontEnd.WaitForProgressStage());
  ConnectPageShown = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  ProgressPageShown = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  EXPECT_TRUE(frontEnd.WaitForConnectStage());
  EXPECT_TRUE(frontEnd.WaitForProgressStage());
  // Auto-reset: each set lets one wait through.
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(ConnectPageShown, 0));
  CloseHandle(ConnectPageShown);
  CloseHandle(ProgressPageShown);
  ConnectPageShown = savedConnect;
  ProgressPageShown = savedProgress;

  EXPECT_FALSE(frontEnd.Cancelled());
  InstallCancelled = 1;
  EXPECT_TRUE(frontEnd.Cancelled());
}

TEST_F(WindowFrontEndTest, CaptionShowsTheSpeedOfEveryFullBlock) {
  struct Case {
    uint32_t blockBytes;
    bool fullBlock;
    uint32_t elapsedMs;
    const wchar_t* caption;
  };
  const Case cases[] = {
      {540672, true, 1000, L"Speed 540672 [528 kbytes/sec] 1000"},
      {524288, true, 1000, L"Speed 524288 [512 kbytes/sec] 1000"},
      {540672, true, 16, L"Speed 33792000 [33000 kbytes/sec] 16"},
      {540672, true, 3, L"Speed 180224000 [176000 kbytes/sec] 3"},
      // Within one tick of the clock: shown as 1 ms.
      {540672, true, 0, L"Speed 540672000 [528000 kbytes/sec] 1"},
      // The shorter last block of a partition leaves the caption alone.
      {100, false, 1000, L"Installing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.blockBytes << " bytes in " << c.elapsedMs << " ms");
    SetWindowTextW(pages[0], L"Installing");
    captionsSet = 0;
    frontEnd.BlockSent(BlockProgress{0, c.blockBytes, c.fullBlock, c.elapsedMs, 0, 0});
    Pump();
    EXPECT_EQ(std::wstring(c.caption), Caption(pages[0]));
    EXPECT_EQ(c.fullBlock ? 1 : 0, captionsSet);
  }
}

// The progress page's line reads what each block publishes: the page's timer
// does the rest, so the only call into the page per block stays the caption
// of a full block.
TEST_F(WindowFrontEndTest, EveryBlockIsPublishedForTheProgressPage) {
  ResetProgress(PublishedProgress);
  const uint64_t total = 3 * 540672;
  const DWORD before = GetTickCount();
  frontEnd.BlockSent(BlockProgress{1, 540672, true, 40, 540672, total});
  const DWORD after = GetTickCount();
  Pump();
  EXPECT_EQ(1, captionsSet);
  frontEnd.BlockSent(BlockProgress{1, 100, false, 1, 540772, total});
  Pump();
  EXPECT_EQ(1, captionsSet);
  EXPECT_EQ(2u, PublishedProgress.blocks.load());
  EXPECT_EQ(1u, PublishedProgress.partition.load());
  EXPECT_EQ(540772u, PublishedProgress.bytesDone.load());
  EXPECT_EQ(total, PublishedProgress.bytesTotal.load());
  // The rate counts from the start of the first block.
  const uint32_t start = PublishedProgress.firstBlockStartMs.load();
  EXPECT_LE(before - 40, start);
  EXPECT_LE(start, after - 40);
  EXPECT_EQ(0u, PublishedProgress.partitionsSent.load());
  frontEnd.PartitionSent(1);
  EXPECT_EQ(2u, PublishedProgress.partitionsSent.load());
  EXPECT_TRUE(seen.empty());
  ResetProgress(PublishedProgress);
}

struct WorkerBlocks {
  WindowFrontEnd* frontEnd;
  uint32_t blocks;
};

DWORD WINAPI SendFullBlocks(void* parameter) {
  const WorkerBlocks& run = *static_cast<WorkerBlocks*>(parameter);
  for (uint32_t i = 1; i <= run.blocks; ++i) {
    run.frontEnd->BlockSent(BlockProgress{0, 540672, true, i, 540672 * i, 540672 * run.blocks});
  }
  return 0;
}

// The worker goes on while the page's thread is busy elsewhere: the page
// sets every caption later, in the order of the blocks.
TEST_F(WindowFrontEndTest, TheWorkerDoesNotWaitForThePage) {
  WorkerBlocks run = {&frontEnd, 3};
  HANDLE worker = CreateThread(nullptr, 0, SendFullBlocks, &run, 0, nullptr);
  ASSERT_NE(nullptr, worker);
  // Nothing is pumped meanwhile: a caption set across threads would wait for good.
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(worker, 10000));
  CloseHandle(worker);
  EXPECT_EQ(0, captionsSet);
  Pump();
  const std::vector<std::wstring> expected = {L"Speed 540672000 [528000 kbytes/sec] 1",
                                              L"Speed 270336000 [264000 kbytes/sec] 2",
                                              L"Speed 180224000 [176000 kbytes/sec] 3"};
  EXPECT_EQ(expected, captionsInOrder);
  ResetProgress(PublishedProgress);
}

// A page that goes sets the captions still queued for it, in order, and
// takes no more; a caption for no page, or for a page destroyed, is refused
// (and its copy freed).
TEST_F(WindowFrontEndTest, APageThatGoesTakesItsQueuedCaptionsAndNoMore) {
  EXPECT_TRUE(PostPageCaption(L"first"));
  EXPECT_TRUE(PostPageCaption(L"second"));
  EndPageCaptions(pages[0]);
  EXPECT_EQ((std::vector<std::wstring>{L"first", L"second"}), captionsInOrder);
  EXPECT_EQ(nullptr, CurrentPageWindow.load());
  EXPECT_FALSE(PostPageCaption(L"third"));
  // Another page's end leaves the open page alone.
  CurrentPageWindow = pages[1];
  EndPageCaptions(pages[0]);
  EXPECT_EQ(pages[1], CurrentPageWindow.load());
  DestroyWindow(pages[1]);
  EXPECT_FALSE(PostPageCaption(L"fourth"));
  Pump();
  EXPECT_EQ(2u, captionsInOrder.size());
}

}  // namespace
