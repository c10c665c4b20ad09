#pragma once
// The device link's reader thread and wake-up signal as Win32 objects: an
// auto-reset event and a thread of CreateThread.
#include "engine/link_threads.h"

class Win32LinkThreads final : public LinkThreads {
 public:
  WakeSignal* CreateSignal() override;
  void CloseSignal(WakeSignal* signal) override;
  JoinableThread* StartThread(ThreadBody& body) override;
};
