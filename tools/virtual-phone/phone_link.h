#pragma once
// One connection from the installer, as the boot loader sees it: a byte
// stream on a non-blocking descriptor.
#include <string>
#include <vector>

class PhoneLink {
 public:
  virtual ~PhoneLink() = default;

  virtual int Fd() const = 0;

  // A descriptor that turns readable when a newer connection is waiting, or
  // -1. Before "STR!" the newer one wins: the older was a failed open.
  virtual int StandbyFd() const { return -1; }

  // Lines for the conversation about what the link itself saw before "STR!",
  // such as control requests.
  virtual std::vector<std::string> StartNotes() const { return {}; }

  // Why the installer's first bytes were out of order on this link; empty
  // when they were not.
  virtual std::string StartProblem() const { return ""; }

  // Gives the installer a bounded time to read what was sent, then closes.
  virtual void Finish() = 0;

  // Closes at once, as a phone that is unplugged.
  virtual void HangUp() = 0;
};
