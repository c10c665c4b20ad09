#pragma once
// The device link's reader thread and wake-up signal on a POSIX system: a
// joinable thread and a flag under a mutex with a condition variable.
#include "engine/link_threads.h"

class PosixLinkThreads final : public LinkThreads {
 public:
  WakeSignal* CreateSignal() override;
  void CloseSignal(WakeSignal* signal) override;
  JoinableThread* StartThread(ThreadBody& body) override;
};
