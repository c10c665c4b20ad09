#pragma once
// The phone's USB route as a TCP byte stream, as the virtual phone serves it
// with --tcp PORT. Behaves like the WinUSB transport: reads wait for bytes
// without a time limit and are never empty.
#include <cstdint>
#include <mutex>
#include <string>

#include "engine/transport.h"
#include "platform/posix/cancel_event.h"

class TcpTransport final : public Transport {
 public:
  TcpTransport(std::string host, uint16_t port) : host_(std::move(host)), port_(port) {}
  ~TcpTransport() { Close(); }
  TcpTransport(const TcpTransport&) = delete;
  TcpTransport& operator=(const TcpTransport&) = delete;

  // Connects within about 2 s, or the limit set, whichever is shorter, the
  // name lookup included; closes first when already open; a failed Open
  // leaves nothing open and says why in problem().
  bool Open() override;
  // The route has no line state; true while connected.
  bool SetLineState(uint16_t state) override;
  // Must not run while another thread is inside Read or Write.
  void Close() override;
  // False once the peer has closed the connection.
  bool Read(uint8_t* buffer, uint32_t length, uint32_t& received) override;
  bool Write(const uint8_t* buffer, uint32_t length) override;
  void Cancel() override { cancel_.Fire(); }
  std::string ProblemText() override;

  const std::string& host() const { return host_; }
  uint16_t port() const { return port_; }
  // "tcp:HOST:PORT" as the user writes it.
  std::string Name() const;
  // The longest the next Opens may take.
  void SetOpenLimit(uint32_t limitMs) { openLimitMs_ = limitMs; }
  // Why the last Open failed: the address and the system's words; empty after
  // a successful one.
  const std::string& problem() const { return problem_; }

 private:
  std::string host_;
  uint16_t port_;
  int socket_ = -1;
  uint32_t openLimitMs_ = UINT32_MAX;
  std::string problem_;
  CancelEvent cancel_;
  std::mutex transferLock_;  // between the reader's and the writer's ends
  std::string transferProblem_;

  void SetTransferProblem(const std::string& text);
};

// "tcp:HOST:PORT", an IPv6 address in brackets ("tcp:[::1]:5000"); PORT from 1
// to 65535 in digits. host and port are set only when the text is accepted.
bool ParseTcpPort(const std::string& text, std::string& host, uint16_t& port);
