#pragma once
// The install sequence's front end in the wizard: the three worker messages,
// sent synchronously to whichever page is open, the page events, the exit
// confirmation's flag, the speed caption of the progress page (posted), and
// the progress that page shows in its line.
#include "engine/clock.h"
#include "engine/front_end.h"

class WindowFrontEnd final : public FrontEnd {
 public:
  void LayoutLoaded(bool success) override;
  void Connected(bool success) override;
  void Finished(bool success) override;
  bool WaitForConnectStage() override;
  bool WaitForProgressStage() override;
  bool Cancelled() override;
  void TransportOpened(uint32_t tries, const std::string& device) override;
  void BlockSent(const BlockProgress& progress) override;
  void PartitionSent(uint32_t partition) override;
};

// "Speed RATE [KRATE kbytes/sec] MS" for a full block; a block exchanged within
// one tick of the clock counts as 1 ms.
void FormatSpeedCaption(uint32_t blockBytes, uint32_t elapsedMs, wchar_t (&caption)[64]);
