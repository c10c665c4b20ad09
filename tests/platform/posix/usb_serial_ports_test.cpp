// The USB serial device search in a fake sysfs laid out as Linux lays it out
// (class links into the device tree, relative links as the kernel makes
// them), and the transport that opens the only device found, here a
// pseudo-terminal behind a link named like the device.
#include "platform/posix/usb_serial_ports.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/platform/posix/pseudo_terminal.h"
#include "tests/support/pattern_bytes.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t CHUNK = 8192;

class UsbSerialPortsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = MakeScratchFolder("orlix-sysfs");
    ASSERT_FALSE(folder.empty());
    sys = folder / "sys";
    dev = folder / "dev";
    fs::create_directories(sys / "class" / "tty");
    fs::create_directories(dev);
    for (const char* bus : {"usb", "usb-serial", "platform"}) {
      fs::create_directories(sys / "bus" / bus);
    }
    fs::create_directories(sys / "devices");
    // A host controller with its root hub; USB devices hang below it.
    Device("devices/pci0000:00/0000:00:14.0", "");
    Device("devices/pci0000:00/0000:00:14.0/usb1", "usb");
    Device("devices/platform/serial8250", "platform");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  // A device folder below sys, with its subsystem link when it has one.
  void Device(const std::string& path, const std::string& subsystem) {
    fs::create_directories(sys / path);
    if (!subsystem.empty()) Link(sys / path / "subsystem", sys / "bus" / subsystem);
  }
  void Link(const fs::path& at, const fs::path& target) {
    fs::create_directory_symlink(fs::relative(target, at.parent_path()), at);
  }
  // A tty class device below parent; parent empty for one without a device,
  // such as a virtual console.
  void Tty(const std::string& name, const std::string& parent) {
    const std::string base = parent.empty() ? "devices/virtual" : parent;
    const fs::path node = sys / base / "tty" / name;
    fs::create_directories(node);
    if (!parent.empty()) Link(node / "device", sys / parent);
    Link(sys / "class" / "tty" / name, node);
  }
  // A USB device with one interface at port, as ttyACM sits on it.
  std::string UsbInterface(const std::string& port) {
    const std::string device = "devices/pci0000:00/0000:00:14.0/usb1/" + port;
    Device(device, "usb");
    Device(device + "/" + port + ":1.0", "usb");
    return device + "/" + port + ":1.0";
  }
  // A ttyUSB sits on a port device of the usb-serial bus below the interface.
  void UsbSerialConverter(const std::string& name, const std::string& port) {
    const std::string converter = UsbInterface(port) + "/" + name;
    Device(converter, "usb-serial");
    Tty(name, converter);
  }

  std::vector<std::string> Ports() { return UsbSerialPorts(sys.string(), dev.string()); }
  std::string DevPath(const std::string& name) { return (dev / name).string(); }

  fs::path folder;
  fs::path sys;
  fs::path dev;
};

TEST_F(UsbSerialPortsTest, ListsOnlySerialDevicesOnUsbSorted) {
  EXPECT_TRUE(Ports().empty());
  UsbSerialConverter("ttyUSB0", "1-2");
  Tty("ttyACM1", UsbInterface("1-3"));
  Tty("ttyS0", "devices/platform/serial8250");
  // Named like a USB port but not on USB, and one without any device.
  Tty("ttyACM7", "devices/platform/serial8250");
  Tty("ttyACM9", "");
  // On USB but not a serial port of the kinds searched for.
  Tty("ttyGS0", UsbInterface("1-4"));
  EXPECT_EQ((std::vector<std::string>{DevPath("ttyACM1"), DevPath("ttyUSB0")}), Ports());

  EXPECT_TRUE(UsbSerialPorts((folder / "missing").string(), dev.string()).empty());
}

TEST_F(UsbSerialPortsTest, TransportOpensTheOnlyDevicePresent) {
  UsbSerialTransport transport(sys.string(), dev.string());
  std::vector<uint8_t> chunk(CHUNK);
  uint32_t received = 0;
  // None yet: the engine tries again later.
  EXPECT_FALSE(transport.Open());
  EXPECT_TRUE(transport.ambiguous().empty());
  EXPECT_EQ("", transport.path());
  EXPECT_FALSE(transport.Read(chunk.data(), CHUNK, received));
  EXPECT_FALSE(transport.Write(chunk.data(), 4));
  EXPECT_FALSE(transport.SetLineState(3));

  PseudoTerminal peer;
  ASSERT_TRUE(peer.ok());
  UsbSerialConverter("ttyUSB0", "1-2");
  fs::create_symlink(peer.slavePath(), dev / "ttyUSB0");
  ASSERT_TRUE(transport.Open());
  EXPECT_EQ(DevPath("ttyUSB0"), transport.path());
  EXPECT_TRUE(transport.ambiguous().empty());

  const std::vector<uint8_t> down = PatternBytes(300, 1);
  ASSERT_TRUE(peer.Send(down));
  std::vector<uint8_t> got;
  for (int read = 0; read < 40 && got.size() < down.size(); ++read) {
    ASSERT_TRUE(transport.Read(chunk.data(), CHUNK, received));
    got.insert(got.end(), chunk.begin(), chunk.begin() + received);
  }
  EXPECT_EQ(down, got);
  const std::vector<uint8_t> up = PatternBytes(300, 2);
  ASSERT_TRUE(transport.Write(up.data(), static_cast<uint32_t>(up.size())));
  ASSERT_TRUE(peer.Receive(got, up.size()));
  EXPECT_EQ(up, got);
  // A pseudo-terminal has no modem lines.
  EXPECT_FALSE(transport.SetLineState(3));
  // Opening again first lets go of the device it holds.
  EXPECT_TRUE(transport.Open());
  transport.Close();
  transport.Close();
  EXPECT_FALSE(transport.Read(chunk.data(), CHUNK, received));
  EXPECT_TRUE(transport.Open());
}

TEST_F(UsbSerialPortsTest, TransportRefusesToChooseAmongSeveral) {
  PseudoTerminal peer;
  ASSERT_TRUE(peer.ok());
  UsbSerialConverter("ttyUSB0", "1-2");
  Tty("ttyACM0", UsbInterface("1-3"));
  fs::create_symlink(peer.slavePath(), dev / "ttyUSB0");
  fs::create_symlink(peer.slavePath(), dev / "ttyACM0");
  UsbSerialTransport transport(sys.string(), dev.string());
  EXPECT_FALSE(transport.Open());
  EXPECT_EQ((std::vector<std::string>{DevPath("ttyACM0"), DevPath("ttyUSB0")}),
            transport.ambiguous());
  EXPECT_EQ("", transport.path());

  // One of them goes away: the next try opens the other and forgets the list.
  fs::remove(sys / "class" / "tty" / "ttyACM0");
  EXPECT_TRUE(transport.Open());
  EXPECT_EQ(DevPath("ttyUSB0"), transport.path());
  EXPECT_TRUE(transport.ambiguous().empty());
}

}  // namespace
