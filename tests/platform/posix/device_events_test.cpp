#include "platform/posix/device_events.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

std::string Message(std::initializer_list<const char*> parts) {
  std::string message;
  for (const char* part : parts) message.append(part).push_back('\0');
  return message;
}

TEST(KernelEvent, TakesTheActionSubsystemAndPathOfTtyAndUsbOnly) {
  struct Case {
    std::string message;
    bool taken;
    DeviceAction action;
    const char* subsystem;
    const char* devPath;
  };
  const Case cases[] = {
      {Message({"add@/devices/pci0000:00/usb1/1-2", "ACTION=add",
                "DEVPATH=/devices/pci0000:00/usb1/1-2", "SUBSYSTEM=usb", "DEVTYPE=usb_device",
                "SEQNUM=1201"}),
       true, DeviceAction::ADD, "usb", "/devices/pci0000:00/usb1/1-2"},
      {Message({"remove@/devices/x/tty/ttyACM0", "ACTION=remove", "DEVPATH=/devices/x/tty/ttyACM0",
                "SUBSYSTEM=tty"}),
       true, DeviceAction::REMOVE, "tty", "/devices/x/tty/ttyACM0"},
      {Message({"bind@/devices/x/1-2:1.0", "ACTION=bind", "DEVPATH=/devices/x/1-2:1.0",
                "SUBSYSTEM=usb"}),
       true, DeviceAction::OTHER, "usb", "/devices/x/1-2:1.0"},
      // Other subsystems are not heard.
      {Message({"add@/devices/virtual/block/loop0", "ACTION=add",
                "DEVPATH=/devices/virtual/block/loop0", "SUBSYSTEM=block"}),
       false, DeviceAction::OTHER, "", ""},
      // udev's own re-sent form, and broken messages.
      {Message({"libudev", "ACTION=add", "DEVPATH=/devices/x", "SUBSYSTEM=usb"}), false,
       DeviceAction::OTHER, "", ""},
      {Message({"add@/devices/x", "ACTION=add", "SUBSYSTEM=usb"}), false, DeviceAction::OTHER, "",
       ""},
      {"add@/devices/x", false, DeviceAction::OTHER, "", ""},
      {"", false, DeviceAction::OTHER, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    DeviceEvent event;
    event.subsystem = "untouched";
    ASSERT_EQ(ParseKernelEvent(c.message.data(), c.message.size(), event), c.taken);
    if (!c.taken) {
      EXPECT_EQ(event.subsystem, "untouched");
      continue;
    }
    EXPECT_EQ(event.action, c.action);
    EXPECT_EQ(event.subsystem, c.subsystem);
    EXPECT_EQ(event.devPath, c.devPath);
  }
}

// Whichever source this system has: a wake ends a wait at once, and with
// nothing woken the wait lasts its time.
TEST(DeviceEvents, AWakeEndsTheWaitAsQuiet) {
  std::string problem;
  std::unique_ptr<DeviceEvents> events = ListenToDevices(problem);
  if (events == nullptr) GTEST_SKIP() << "no device events here: " << problem;
  DeviceEvent event;
  events->Wake();
  const auto start = std::chrono::steady_clock::now();
  DeviceWait wait = events->Next(event, 30000);
  while (wait == DeviceWait::EVENT) wait = events->Next(event, 30000);
  EXPECT_EQ(wait, DeviceWait::QUIET);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

}  // namespace
