#pragma once
// The phone named by its USB ids, found at every try, since it appears only
// once it has switched into its boot loader: whichever candidate of the
// listing has the ids, as a serial device or as a WinUSB interface.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/transport.h"
#include "platform/usb_device_id.h"
#include "platform/win32/device_tree_api.h"
#include "platform/win32/usb_devices_win32.h"

class SerialTransport;
class WinUsbTransport;

class UsbIdTransport final : public Transport {
 public:
  // tree: the calls the listing makes; null for the system's own, looked up
  // at the first Open.
  explicit UsbIdTransport(UsbDeviceId id, const DeviceTreeApi* tree = nullptr);
  ~UsbIdTransport();
  UsbIdTransport(const UsbIdTransport&) = delete;
  UsbIdTransport& operator=(const UsbIdTransport&) = delete;

  bool Open() override;
  bool SetLineState(uint16_t state) override;
  void Close() override;
  bool Read(uint8_t* buffer, uint32_t length, uint32_t& received) override;
  bool Write(const uint8_t* buffer, uint32_t length) override;
  void Cancel() override;
  std::string ProblemText() override;

  // The candidate the last Open chose; empty instance id when it chose none.
  const Win32UsbCandidate& chosen() const { return chosen_; }
  // What the last Open opened: the device name or the WinUSB path.
  std::wstring OpenedName() const;
  // Why the last Open failed, in words; empty after one that succeeded.
  const std::string& problem() const { return problem_; }
  // The candidates when the last Open found several with the ids.
  const std::vector<Win32UsbCandidate>& ambiguous() const { return ambiguous_; }

 private:
  bool Choose();

  UsbDeviceId id_;
  DeviceTreeApi tree_;
  bool treeLoaded_ = false;
  Win32UsbCandidate chosen_;
  std::vector<Win32UsbCandidate> ambiguous_;
  std::string problem_;
  std::mutex portLock_;  // between a Cancel from another thread and a new port
  std::unique_ptr<SerialTransport> serial_;
  std::unique_ptr<WinUsbTransport> winUsb_;
  Transport* port_ = nullptr;
};
