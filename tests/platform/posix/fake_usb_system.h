#pragma once
// A fake sysfs laid out as Linux lays it out: USB devices with their
// attributes below a host controller, interfaces with their endpoints and
// driver links, tty class links into the device tree, bus/usb/devices links
// and /dev/serial/by-id links, all relative as the kernel and udev make them.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/posix/usb_devices.h"
#include "tests/support/scratch_folder.h"

namespace fake_usb {

namespace fs = std::filesystem;

inline const char CONTROLLER[] = "devices/pci0000:00/0000:00:14.0";

struct UsbDeviceSpec {
  std::string port;  // "1-2": bus 1, port 2
  std::string vendor;
  std::string product;
  std::string serial;  // no attribute when empty
  unsigned bus;
  unsigned number;
};

struct Endpoint {
  const char* address;
  const char* attributes;  // 02 bulk, 03 interrupt
};

inline constexpr Endpoint BULK_IN = {"81", "02"};
inline constexpr Endpoint BULK_OUT = {"02", "02"};

class FakeUsbSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = MakeScratchFolder("orlix-usb-sysfs");
    ASSERT_FALSE(folder.empty());
    sys = folder / "sys";
    dev = folder / "dev";
    fs::create_directories(sys / "class" / "tty");
    fs::create_directories(sys / "bus" / "usb" / "devices");
    for (const char* bus : {"usb-serial", "platform"}) fs::create_directories(sys / "bus" / bus);
    for (const char* driver : {"cdc_acm", "ftdi_sio"}) {
      fs::create_directories(sys / "bus" / "usb" / "drivers" / driver);
    }
    fs::create_directories(dev / "serial" / "by-id");
    Device(CONTROLLER, "");
    Device(std::string(CONTROLLER) + "/usb1", "usb");
    Device("devices/platform/serial8250", "platform");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  void Device(const std::string& path, const std::string& subsystem) {
    fs::create_directories(sys / path);
    if (!subsystem.empty()) Link(sys / path / "subsystem", sys / "bus" / subsystem);
  }
  void Link(const fs::path& at, const fs::path& target) {
    fs::create_directory_symlink(fs::relative(target, at.parent_path()), at);
  }
  // As sysfs shows an attribute: its value and a line end.
  void Attribute(const fs::path& at, const std::string& value) {
    std::ofstream(at) << value << "\n";
  }
  std::string UsbDevice(const UsbDeviceSpec& spec) {
    const std::string path = std::string(CONTROLLER) + "/usb1/" + spec.port;
    Device(path, "usb");
    const fs::path at = sys / path;
    Attribute(at / "idVendor", spec.vendor);
    Attribute(at / "idProduct", spec.product);
    if (!spec.serial.empty()) Attribute(at / "serial", spec.serial);
    Attribute(at / "product", "Kestrel");
    Attribute(at / "manufacturer", "Orlix");
    Attribute(at / "busnum", std::to_string(spec.bus));
    Attribute(at / "devnum", std::to_string(spec.number));
    // The default control endpoint belongs to the device, not to an interface.
    fs::create_directories(at / "ep_00");
    Link(sys / "bus" / "usb" / "devices" / spec.port, at);
    return path;
  }
  std::string Interface(const std::string& device, int number, const char* classCode,
                        const std::string& driver, const std::vector<Endpoint>& endpoints) {
    const std::string name = fs::path(device).filename().string() + ":1." + std::to_string(number);
    const std::string path = device + "/" + name;
    Device(path, "usb");
    const fs::path at = sys / path;
    char hex[8];
    snprintf(hex, sizeof hex, "%02x", number);
    Attribute(at / "bInterfaceNumber", hex);
    Attribute(at / "bInterfaceClass", classCode);
    if (!driver.empty()) Link(at / "driver", sys / "bus" / "usb" / "drivers" / driver);
    for (const Endpoint& endpoint : endpoints) {
      const fs::path ep = at / ("ep_" + std::string(endpoint.address));
      fs::create_directories(ep);
      Attribute(ep / "bEndpointAddress", endpoint.address);
      Attribute(ep / "bmAttributes", endpoint.attributes);
    }
    Link(sys / "bus" / "usb" / "devices" / name, at);
    return path;
  }
  // A tty class device below parent; parent empty for one without a device,
  // such as a virtual console.
  void Tty(const std::string& name, const std::string& parent) {
    const fs::path node = sys / (parent.empty() ? "devices/virtual" : parent) / "tty" / name;
    fs::create_directories(node);
    if (!parent.empty()) Link(node / "device", sys / parent);
    Link(sys / "class" / "tty" / name, node);
  }
  // A ttyUSB sits on a port device of the usb-serial bus below the interface.
  void UsbSerialPort(const std::string& name, const std::string& interface) {
    const std::string port = interface + "/" + name;
    Device(port, "usb-serial");
    Tty(name, port);
  }
  void ById(const std::string& name, const std::string& tty) {
    fs::create_symlink(fs::path("../..") / tty, dev / "serial" / "by-id" / name);
  }

  // Two CDC ACM phones (one without a serial or by-id link), an FTDI adapter
  // whose vendor interface also counts as a bulk candidate, a phone with a
  // vendor bulk interface, a board serial port, and a device whose
  // interfaces all fail to qualify; ttys named like USB ports that are not on
  // USB and a gadget's own port, which is on USB but no port to a phone.
  void BuildMixedSystem() {
    const std::string acm = UsbDevice({"1-2", "1234", "abcd", "KESTREL01", 1, 5});
    Tty("ttyACM0", Interface(acm, 0, "02", "cdc_acm", {{"83", "03"}}));
    Interface(acm, 1, "0a", "cdc_acm", {BULK_IN, BULK_OUT});
    ById("usb-Orlix_Kestrel_KESTREL01-if00", "ttyACM0");
    const std::string ftdi = UsbDevice({"1-3", "0403", "6001", "FT4711", 1, 6});
    UsbSerialPort("ttyUSB0", Interface(ftdi, 0, "ff", "ftdi_sio", {BULK_IN, BULK_OUT}));
    ById("usb-Orlix_Kestrel_FT4711-if00-port0", "ttyUSB0");
    const std::string bare = UsbDevice({"1-4", "1234", "ABCD", "", 1, 7});
    Tty("ttyACM1", Interface(bare, 0, "02", "cdc_acm", {}));
    Tty("ttyS0", "devices/platform/serial8250");
    Tty("ttyACM7", "devices/platform/serial8250");
    Tty("ttyACM9", "");
    const std::string bulk = UsbDevice({"1-5", "1234", "abce", "KESTREL02", 1, 9});
    Interface(bulk, 0, "ff", "", {BULK_IN, {"01", "02"}, {"82", "03"}});
    const std::string odd = UsbDevice({"1-6", "1234", "abcf", "ODD", 1, 10});
    Interface(odd, 0, "ff", "", {BULK_IN, {"82", "02"}, BULK_OUT});
    Interface(odd, 1, "02", "", {BULK_IN, BULK_OUT});
    Interface(odd, 2, "ff", "", {});
    Interface(odd, 3, "ff", "", {{"81", "03"}, BULK_OUT});
    Tty("ttyGS0", Interface(odd, 4, "02", "", {}));
  }

  std::vector<UsbCandidate> Scan() { return UsbCandidates(sys.string(), dev.string()); }
  std::string Real(const std::string& path) { return fs::canonical(sys / path).string(); }
  std::string DevPath(const std::string& name) { return (dev / name).string(); }
  std::string ByIdPath(const std::string& name) {
    return (dev / "serial" / "by-id" / name).string();
  }

  fs::path folder;
  fs::path sys;
  fs::path dev;
};

}  // namespace fake_usb
