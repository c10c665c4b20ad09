#pragma once
// The serial route on a terminal device that already exists, such as the
// gadget side of a USB ACM function (/dev/ttyGS0): the installer's end is the
// host side (/dev/ttyACM0), which the phone neither makes nor sees.
#include <termios.h>

#include <string>

#include "tools/virtual-phone/phone_link.h"

class TtyRoute : public PhoneLink {
 public:
  TtyRoute() = default;
  TtyRoute(const TtyRoute&) = delete;
  TtyRoute& operator=(const TtyRoute&) = delete;
  ~TtyRoute() override { HangUp(); }

  // Opens path in raw mode; false when it is no terminal or cannot be set up.
  bool Open(const std::string& path, std::string& error);

  int Fd() const override { return fd_; }
  void Finish() override;
  // Gives the terminal its settings back and closes it. The cable stays:
  // the host's end sees no hang-up, only silence.
  void HangUp() override;

 private:
  int fd_ = -1;
  termios saved_ = {};
};
