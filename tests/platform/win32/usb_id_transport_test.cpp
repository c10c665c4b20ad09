// The phone chosen by its USB ids at each try, in a device tree of the test's
// own whose devices do not exist: the choice is made, and the open that
// follows fails with the device's name and the system's words.
#include "platform/win32/usb_id_transport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/platform/win32/fake_device_tree.h"

namespace {

using fake_tree::Tree;

Tree TwoPhonesAndABootLoader() {
  Tree tree;
  tree.devices = {
      {L"USB\\VID_1234&PID_ABCD\\KESTREL42", L"", L"usbser", L"COM201", L"", L"", L"", L""},
      {L"USB\\VID_1234&PID_ABCD\\6&3C1F0A&0&2", L"", L"usbser", L"COM202", L"", L"", L"", L""},
      {L"USB\\VID_1234&PID_ABCE\\KESTREL43", L"", L"WinUSB", L"", L"", L"", L"",
       L"\\\\?\\usb#vid_1234&pid_abce#kestrel43#{25dbce51-6c8f-4a72-8a6d-b54c2b4fc835}"},
  };
  return tree;
}

TEST(UsbIdTransport, ChoosesTheOneDeviceWithTheIdsAtEachTry) {
  const struct {
    const char* id;
    const char* chosen;  // empty: none
    const char* problem;
    size_t ambiguous;
  } cases[] = {
      {"1234:abcd:kestrel42", "\\\\.\\COM201", "", 0},
      {"1234:abce", "\\\\?\\usb#vid_1234&pid_abce#kestrel43#{25dbce51-6c8f-4a72-8a6d-b54c2b4fc835}",
       "", 0},
      {"1234:abcd", "", "several USB devices are 1234:abcd", 2},
      {"9999:0001", "", "no USB device 9999:0001 is present", 0},
  };
  for (const auto& c : cases) {
    Tree tree = TwoPhonesAndABootLoader();
    const DeviceTreeApi api = fake_tree::ApiOver(tree);
    UsbDeviceId id;
    std::string problem;
    ASSERT_TRUE(ParseUsbDeviceId(c.id, id, problem)) << problem;
    UsbIdTransport transport(id, &api);
    EXPECT_FALSE(transport.Open()) << c.id;
    EXPECT_EQ(c.chosen, transport.chosen().path) << c.id;
    EXPECT_NE(std::string::npos, transport.problem().find(c.problem))
        << c.id << ": " << transport.problem();
    // A chosen device that is not there: its name and the system's words.
    if (*c.chosen != '\0') {
      EXPECT_EQ(std::string(c.chosen) + ": ", transport.problem().substr(0, strlen(c.chosen) + 2));
      EXPECT_NE(std::string::npos, transport.problem().find("(error 2)")) << transport.problem();
    }
    EXPECT_EQ(c.ambiguous, transport.ambiguous().size()) << c.id;
    EXPECT_EQ(L"", transport.OpenedName()) << c.id;
    EXPECT_EQ(0, tree.setsOpen);
    EXPECT_EQ(0, tree.keysOpen);
  }
}

TEST(UsbIdTransport, TheDeviceThatAppearsLaterIsFoundAtALaterTry) {
  Tree tree;
  const DeviceTreeApi api = fake_tree::ApiOver(tree);
  UsbDeviceId id;
  std::string problem;
  ASSERT_TRUE(ParseUsbDeviceId("1234:abcd", id, problem));
  UsbIdTransport transport(id, &api);
  EXPECT_FALSE(transport.Open());
  EXPECT_EQ("", transport.chosen().instanceId);

  tree.devices.push_back(
      {L"USB\\VID_1234&PID_ABCD\\KESTREL42", L"", L"usbser", L"COM201", L"", L"", L"", L""});
  EXPECT_FALSE(transport.Open());
  EXPECT_EQ("\\\\.\\COM201", transport.chosen().path);
  EXPECT_EQ("USB\\VID_1234&PID_ABCD\\KESTREL42", transport.chosen().instanceId);
}

}  // namespace
