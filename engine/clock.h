#pragma once
// Milliseconds for the engine: the time of a block exchange and the pauses of
// the install sequence.
#include <cstdint>

class Clock {
 public:
  // A millisecond count that wraps around; only differences mean anything.
  virtual uint32_t NowMs() = 0;
  virtual void Sleep(uint32_t milliseconds) = 0;

 protected:
  ~Clock() = default;
};
