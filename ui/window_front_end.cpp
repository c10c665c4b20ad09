#include "ui/window_front_end.h"

#include "ui/app_state.h"
#include "ui/install_thread.h"
#include "ui/page_caption.h"

namespace {

// Each message goes to whichever page is open at the moment of sending.
void NotifyPage(UINT message, bool success) {
  SendMessageW(CurrentPageWindow.load(), message, success ? 1 : 0, 0);
}

bool WaitForPage(HANDLE pageShown) {
  if (pageShown == nullptr) return false;
  WaitForSingleObject(pageShown, INFINITE);
  return true;
}

}  // namespace

void FormatSpeedCaption(uint32_t blockBytes, uint32_t elapsedMs, wchar_t (&caption)[64]) {
  if (elapsedMs == 0) elapsedMs = 1;
  const uint32_t rate = blockBytes * 1000 / elapsedMs;
  // The caption's form is the installer's own, kept as it has always been.
  wsprintfW(caption, L"Speed %d [%d kbytes/sec] %d", rate, rate >> 10, elapsedMs);
}

void WindowFrontEnd::LayoutLoaded(bool success) { NotifyPage(WM_INSTALL_LAYOUT_LOADED, success); }

void WindowFrontEnd::Connected(bool success) { NotifyPage(WM_INSTALL_CONNECTED, success); }

void WindowFrontEnd::Finished(bool success) { NotifyPage(WM_INSTALL_FINISHED, success); }

bool WindowFrontEnd::WaitForConnectStage() { return WaitForPage(ConnectPageShown); }

bool WindowFrontEnd::WaitForProgressStage() { return WaitForPage(ProgressPageShown); }

bool WindowFrontEnd::Cancelled() { return InstallCancelled.load() != 0; }

// The caption of the open page tells the rate of every full block, posted so
// that the next block does not wait for the window; the rest waits in
// PublishedProgress for the progress page's own timer.
void WindowFrontEnd::BlockSent(const BlockProgress& progress) {
  PublishBlock(PublishedProgress, progress, GetTickCount());
  if (!progress.fullBlock) return;
  wchar_t caption[64];
  FormatSpeedCaption(progress.blockBytes, progress.elapsedMs, caption);
  PostPageCaption(caption);
}

void WindowFrontEnd::TransportOpened(uint32_t, const std::string&) {}

void WindowFrontEnd::PartitionSent(uint32_t partition) {
  PublishPartitionSent(PublishedProgress, partition);
}
