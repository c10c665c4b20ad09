#pragma once
// The WinUSB route: the stand-in winusb.dll inside the Wine process connects
// to a loopback port and carries the raw bytes of the bulk pipes.
#include <cstdint>
#include <string>

#include "tools/virtual-phone/link_io.h"
#include "tools/virtual-phone/phone_link.h"

class TcpListener {
 public:
  TcpListener() = default;
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;
  ~TcpListener();

  // Port 0 takes a free port; Port() tells which.
  bool Listen(uint16_t port, std::string& error);
  uint16_t Port() const { return port_; }
  int Fd() const { return fd_; }

  // The next connection, non-blocking, or a status other than Ok.
  IoStatus Accept(Deadline until, int& connection);

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

class TcpLink : public PhoneLink {
 public:
  TcpLink(int connection, const TcpListener& listener) : fd_(connection), listener_(listener) {}
  TcpLink(const TcpLink&) = delete;
  TcpLink& operator=(const TcpLink&) = delete;
  ~TcpLink() override { HangUp(); }

  int Fd() const override { return fd_; }
  int StandbyFd() const override { return listener_.Fd(); }
  void Finish() override;
  void HangUp() override;

 private:
  int fd_;
  const TcpListener& listener_;
};
