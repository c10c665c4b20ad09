#pragma once
// The engine's clock through the system tick count.
#include "engine/clock.h"

class Win32Clock final : public Clock {
 public:
  uint32_t NowMs() override;
  void Sleep(uint32_t milliseconds) override;
};
