#pragma once
// The engine's clock from the monotonic system clock.
#include "engine/clock.h"

class PosixClock final : public Clock {
 public:
  uint32_t NowMs() override;
  void Sleep(uint32_t milliseconds) override;
};
