#pragma once
// The phone's bulk route on Linux through libusb: the vendor interface with
// one bulk IN and one bulk OUT endpoint of the device the search chose, driven
// as the WinUSB transport drives it on Windows. Reads wait for bytes and are
// never empty, but a Stop or Close from another thread ends them soon.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "engine/transport.h"
#include "platform/posix/port_problem.h"
#include "platform/posix/usb_devices.h"

struct libusb_context;
struct libusb_device_handle;

class LibusbTransport final : public Transport {
 public:
  // Opens exactly the device at the identity's bus and address.
  explicit LibusbTransport(UsbDeviceIdentity device);
  ~LibusbTransport();
  LibusbTransport(const LibusbTransport&) = delete;
  LibusbTransport& operator=(const LibusbTransport&) = delete;

  // Looks for the device anew each time; closes first when already open. Claims
  // the interface (a kernel driver bound to it is detached until Close), which
  // stays at alternate setting 0 where it starts, then sets the line state to
  // RTS and to DTR and RTS, as the Windows route does. A failed Open leaves
  // nothing open and says why in problem().
  bool Open() override;
  // SET_CONTROL_LINE_STATE to the interface within 5 s.
  bool SetLineState(uint16_t state) override;
  // From any thread: stops, waits the moment it takes a Read or Write in
  // progress to return, then lets go of the interface and the device.
  void Close() override;
  // At most 8192 bytes, as soon as any come. False once stopped or closed,
  // once the device has gone (HungUp) or a transfer failed.
  bool Read(uint8_t* buffer, uint32_t length, uint32_t& received) override;
  // The whole buffer as one transfer; false once the device has taken no byte
  // for WRITE_STALL_LIMIT_MS, and as Read otherwise.
  bool Write(const uint8_t* buffer, uint32_t length) override;

  // From any thread, without waiting: a Read in progress returns false within
  // about 0.1 s, a Write within about 1 s, and so does every later one until
  // the next Open.
  void Cancel() override;
  // Why a Read or Write returned false since the last Open, not counting a
  // cancel; empty when none did.
  std::string ProblemText() override;
  // "usb 1234:abce serial KESTREL01 (bus 1 device 3)".
  const std::string& Name() const { return name_; }
  // Why the last Open failed; kind NONE after a successful one.
  const PortProblem& problem() const { return problem_; }
  // Whether a Read or Write found the device gone since the last Open.
  bool HungUp() const;

 private:
  bool OpenDevice();
  bool StartLibrary();
  void StopLibrary();
  bool Fail(PortProblemKind kind, const std::string& text);
  bool BeginUse();
  void EndUse();
  bool DeviceLeft();
  void EndTransfers(int outcome, const char* what);

  UsbDeviceIdentity device_;
  std::string name_;
  PortProblem problem_;
  libusb_context* context_ = nullptr;  // made by the first Open that needs it
  int interfaceNumber_ = -1;
  uint8_t inEndpoint_ = 0;
  uint8_t outEndpoint_ = 0;
  std::atomic<bool> stopping_{true};

  // A Read, Write or SetLineState uses the handle only between BeginUse and
  // EndUse; Close takes it away only when none does.
  std::mutex useLock_;
  std::condition_variable unused_;
  unsigned users_ = 0;
  libusb_device_handle* handle_ = nullptr;

  mutable std::mutex endLock_;  // between the reader's and the writer's ends
  std::string transferProblem_;
  bool hungUp_ = false;
};
