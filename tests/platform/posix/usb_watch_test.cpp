#include "platform/posix/usb_watch.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <set>

#include "tests/platform/posix/fake_usb_system.h"

namespace {

using fake_usb::BULK_IN;
using fake_usb::BULK_OUT;
using fake_usb::FakeUsbSystem;
namespace fs = std::filesystem;

// Events as a test injects them: each one says "look again".
class InjectedEvents final : public DeviceEvents {
 public:
  DeviceWait Next(DeviceEvent& event, uint32_t) override {
    if (queue.empty()) return DeviceWait::QUIET;
    event = queue.front();
    queue.pop_front();
    return DeviceWait::EVENT;
  }
  void Wake() override {}
  const std::string& problem() const override { return problem_; }
  void Tell(DeviceAction action) { queue.push_back({action, "usb", "/devices/x"}); }

  std::deque<DeviceEvent> queue;

 private:
  std::string problem_;
};

UsbDeviceId Id(const std::string& text) {
  UsbDeviceId id;
  std::string problem;
  EXPECT_TRUE(ParseUsbDeviceId(text, id, problem)) << problem;
  return id;
}

std::set<std::string> Identities(const std::vector<UsbPlug>& plugs) {
  std::set<std::string> identities;
  for (const UsbPlug& plug : plugs) identities.insert(plug.identity);
  return identities;
}

class UsbWatchTest : public FakeUsbSystem {
 protected:
  // A phone's serial port, or without tty a vendor bulk interface.
  void PlugIn(const std::string& port, const std::string& serial, unsigned number,
              bool bulk = false, const std::string& product = "abcd") {
    const std::string device = UsbDevice({port, "1234", product, serial, 1, number});
    if (bulk) {
      Interface(device, 0, "ff", "", {BULK_IN, BULK_OUT});
      return;
    }
    Tty("ttyACM" + std::to_string(number), Interface(device, 0, "02", "cdc_acm", {}));
  }
  // As the kernel takes a device away: its folders and every link to them.
  void Unplug(const std::string& port, unsigned number) {
    fs::remove_all(sys / fake_usb::CONTROLLER / "usb1" / port);
    fs::remove(sys / "class" / "tty" / ("ttyACM" + std::to_string(number)));
    for (const auto& entry : fs::directory_iterator(sys / "bus" / "usb" / "devices")) {
      const std::string name = entry.path().filename().string();
      if (name == port || name.rfind(port + ":", 0) == 0) fs::remove(entry.path());
    }
  }
  DeviceWait Next() { return watch->Next(arrived, departed, 0); }

  InjectedEvents events;
  std::unique_ptr<UsbWatch> watch;
  std::vector<UsbPlug> arrived;
  std::vector<UsbPlug> departed;

  void SetUp() override {
    FakeUsbSystem::SetUp();
    watch.reset(
        new UsbWatch(events, {Id("1234:abcd"), Id("1234:beef:ONLY")}, sys.string(), dev.string()));
  }
};

TEST_F(UsbWatchTest, PhonesPresentAtTheStartAndPluggedInLaterArriveOnce) {
  PlugIn("1-2", "KESTREL01", 5);
  ASSERT_EQ(Next(), DeviceWait::EVENT);
  EXPECT_EQ(Identities(arrived), std::set<std::string>{"KESTREL01"});
  EXPECT_EQ(arrived[0].candidate.path, DevPath("ttyACM5"));
  EXPECT_EQ(arrived[0].candidate.device.portPath, "1-2");

  // No word from the system: nothing looked at.
  PlugIn("1-3", "KESTREL02", 6);
  EXPECT_EQ(Next(), DeviceWait::QUIET);
  EXPECT_TRUE(arrived.empty());

  // Two plugged in together, told in one burst of events, one look.
  PlugIn("1-4", "", 7, true);
  events.Tell(DeviceAction::ADD);
  events.Tell(DeviceAction::ADD);
  events.Tell(DeviceAction::ADD);
  ASSERT_EQ(Next(), DeviceWait::EVENT);
  EXPECT_TRUE(events.queue.empty());
  // Without a serial number, a phone is its place on the hub.
  EXPECT_EQ(Identities(arrived), (std::set<std::string>{"KESTREL02", "1-4"}));
  EXPECT_TRUE(departed.empty());

  // Staying plugged in after its end is no new arrival.
  events.Tell(DeviceAction::OTHER);
  ASSERT_EQ(Next(), DeviceWait::EVENT);
  EXPECT_TRUE(arrived.empty());
  EXPECT_TRUE(departed.empty());
}

TEST_F(UsbWatchTest, UnpluggedIsGoneAndPluggedInAgainIsNew) {
  PlugIn("1-2", "KESTREL01", 5);
  PlugIn("1-3", "", 6);
  ASSERT_EQ(Next(), DeviceWait::EVENT);
  ASSERT_EQ(arrived.size(), 2u);

  Unplug("1-2", 5);
  Unplug("1-3", 6);
  events.Tell(DeviceAction::REMOVE);
  ASSERT_EQ(Next(), DeviceWait::EVENT);
  EXPECT_TRUE(arrived.empty());
  EXPECT_EQ(Identities(departed), (std::set<std::string>{"KESTREL01", "1-3"}));

  PlugIn("1-2", "KESTREL01", 8);
  PlugIn("1-3", "", 9);
  events.Tell(DeviceAction::ADD);
  ASSERT_EQ(Next(), DeviceWait::EVENT);
  EXPECT_EQ(Identities(arrived), (std::set<std::string>{"KESTREL01", "1-3"}));
  EXPECT_TRUE(departed.empty());

  // Unplugged and back between two looks: a new device number, a new plug.
  Unplug("1-2", 8);
  PlugIn("1-2", "KESTREL01", 10);
  events.Tell(DeviceAction::ADD);
  ASSERT_EQ(Next(), DeviceWait::EVENT);
  EXPECT_EQ(Identities(arrived), std::set<std::string>{"KESTREL01"});
  EXPECT_EQ(Identities(departed), std::set<std::string>{"KESTREL01"});
  EXPECT_EQ(arrived[0].candidate.path, DevPath("ttyACM10"));
}

TEST_F(UsbWatchTest, DevicesOfOtherIdsAreIgnored) {
  PlugIn("1-2", "OTHER", 5, false, "abce");
  PlugIn("1-3", "NOT-ONLY", 6, false, "beef");
  PlugIn("1-4", "ONLY", 7, false, "beef");
  // An adapter's bulk interface with its driver is its serial port's.
  const std::string ftdi = UsbDevice({"1-5", "1234", "abcd", "FT1", 1, 11});
  UsbSerialPort("ttyUSB0", Interface(ftdi, 0, "ff", "ftdi_sio", {BULK_IN, BULK_OUT}));
  ASSERT_EQ(Next(), DeviceWait::EVENT);
  EXPECT_EQ(Identities(arrived), (std::set<std::string>{"ONLY", "FT1"}));
  for (const UsbPlug& plug : arrived) EXPECT_EQ(plug.candidate.route, UsbRoute::SERIAL);
}

}  // namespace
