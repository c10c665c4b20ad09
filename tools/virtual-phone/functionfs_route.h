#pragma once
// The USB bulk route: the phone is the FunctionFS function of a USB gadget,
// and the installer opens the device on the host side of the cable.
// FunctionFS endpoints cannot be polled, so three threads carry ep0's events
// and the two bulk endpoints, and the boot loader reads and writes the other
// end of a socket pair as its byte stream.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/virtual-phone/functionfs_descriptors.h"
#include "tools/virtual-phone/phone_link.h"

class FunctionFsRoute : public PhoneLink {
 public:
  FunctionFsRoute() = default;
  FunctionFsRoute(const FunctionFsRoute&) = delete;
  FunctionFsRoute& operator=(const FunctionFsRoute&) = delete;
  ~FunctionFsRoute() override { HangUp(); }

  // Writes the descriptors and strings to dir/ep0 and starts serving; from
  // then on the gadget can be bound to a controller.
  bool Open(const std::string& dir, std::string& error);

  int Fd() const override { return phoneSide_; }
  std::vector<std::string> StartNotes() const override;
  std::string StartProblem() const override;
  void Finish() override;
  // Stops serving and closes ep0, upon which FunctionFS takes the gadget off
  // its controller: the host sees the device go, as when a phone is unplugged.
  void HangUp() override;

  ControlRecord Controls() const;

 private:
  void ServeControl();
  void ServeHostToPhone();
  void ServePhoneToHost();
  bool AwaitEnabled();
  // The host side is gone: the boot loader's stream ends.
  void Disconnect();
  bool Stopping() const;

  int ep0_ = -1;
  int in_ = -1;
  int out_ = -1;
  int phoneSide_ = -1;
  int relaySide_ = -1;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool enabled_ = false;
  bool stopping_ = false;
  bool dataSeen_ = false;
  ControlRecord controls_;
  std::string earlyData_;

  // Set from before a piece leaves the socket until the host has taken it.
  std::atomic<bool> sending_{false};
  std::vector<std::thread> threads_;
  std::atomic<int> running_{0};
};
