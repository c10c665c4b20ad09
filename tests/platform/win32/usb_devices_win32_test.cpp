// The candidates for the phone in a device tree of the test's own: what each
// kind of device shows, where its serial comes from, and what is left out.
#include "platform/win32/usb_devices_win32.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/platform/win32/fake_device_tree.h"

namespace {

using fake_tree::Device;
using fake_tree::Tree;

const wchar_t INTERFACE_PATH[] =
    L"\\\\?\\usb#vid_1234&pid_abce#kestrel43#{25dbce51-6c8f-4a72-8a6d-b54c2b4fc835}";

// One of each kind, in an order the listing must not keep.
Tree MixedTree() {
  Tree tree;
  tree.devices = {
      // The boot loader's WinUSB interface on a device of its own.
      {L"USB\\VID_1234&PID_ABCE\\KESTREL43", L"", L"WinUSB", L"", L"", L"Kestrel boot loader",
       L"Orlix", INTERFACE_PATH},
      // A composite phone: the COM port is its interface 1, the serial is the
      // parent's.
      {L"USB\\VID_1234&PID_ABCD\\KESTREL42", L"", L"usbccgp", L"", L"", L"USB Composite Device",
       L"(Standard USB Host Controller)", L""},
      {L"USB\\VID_1234&PID_ABCD&MI_01\\7&1A2B3C&0&0001", L"USB\\VID_1234&PID_ABCD\\KESTREL42",
       L"usbser", L"COM7", L"USB Serial Device (COM7)", L"USB Serial Device", L"Microsoft", L""},
      // No serial: the system made the id's last part up.
      {L"USB\\VID_1234&PID_ABCD\\6&3C1F0A&0&2", L"", L"usbser", L"COM12",
       L"USB Serial Device (COM12)", L"USB Serial Device", L"Microsoft", L""},
      // A port on a bus driver's own node below the USB device.
      {L"USB\\VID_0403&PID_6001\\A9XYZ", L"", L"FTDIBUS", L"", L"", L"USB Serial Converter",
       L"FTDI", L""},
      {L"FTDIBUS\\VID_0403+PID_6001+A9XYZ\\0000", L"USB\\VID_0403&PID_6001\\A9XYZ", L"FTSER2K",
       L"COM3", L"USB Serial Port (COM3)", L"USB Serial Port", L"FTDI", L""},
      // The serial host driver's device, by the name it gives it.
      {L"USB\\VID_0BB4&PID_00CE\\HT7A1B", L"", L"wceusbsh", L"WCEUSBSH001", L"",
       L"Kestrel USB Sync", L"Orlix", L""},
      // The serial host driver's device that names no port.
      {L"USB\\VID_0BB4&PID_0A51\\6&11&0&1", L"", L"WCEUSBSH", L"", L"", L"Kestrel USB Sync",
       L"Orlix", L""},
      // Not on USB: the board's own port, and a device with no port at all.
      {L"ACPI\\PNP0501\\0", L"", L"Serial", L"COM1", L"Communications Port (COM1)",
       L"Communications Port", L"(Standard port types)", L""},
      {L"USB\\VID_046D&PID_C52B\\5&2&0&3", L"", L"HidUsb", L"", L"", L"USB Input Device",
       L"(Standard system devices)", L""},
  };
  return tree;
}

std::string Row(const Win32UsbCandidate& c) {
  const char* route = c.route == Win32Route::SERIAL_HOST ? "host"
                      : c.route == Win32Route::COM_PORT  ? "com"
                                                         : "winusb";
  return std::string(route) + " " + c.path + " " + c.vendor + ":" + c.product +
         " serial=" + c.serial + " if=" + std::to_string(c.interfaceNumber) +
         " service=" + c.service + " usb=" + c.usbInstanceId + " name=" + c.friendlyName +
         " desc=" + c.description;
}

TEST(Win32UsbCandidates, ListsEachKindWithItsIdsAndLeavesOutWhatIsNotOnUsb) {
  Tree tree = MixedTree();
  std::vector<std::string> rows;
  for (const Win32UsbCandidate& c : Win32UsbCandidates(fake_tree::ApiOver(tree))) {
    rows.push_back(Row(c));
  }
  const std::vector<std::string> expected = {
      "host \\\\.\\WCEUSBSH001 0bb4:00ce serial=HT7A1B if=-1 service=wceusbsh "
      "usb=USB\\VID_0BB4&PID_00CE\\HT7A1B name= desc=Kestrel USB Sync",
      "host  0bb4:0a51 serial= if=-1 service=WCEUSBSH usb=USB\\VID_0BB4&PID_0A51\\6&11&0&1 name= "
      "desc=Kestrel USB Sync",
      "com \\\\.\\COM3 0403:6001 serial=A9XYZ if=-1 service=FTSER2K "
      "usb=USB\\VID_0403&PID_6001\\A9XYZ name=USB Serial Port (COM3) desc=USB Serial Port",
      "com \\\\.\\COM7 1234:abcd serial=KESTREL42 if=1 service=usbser "
      "usb=USB\\VID_1234&PID_ABCD\\KESTREL42 name=USB Serial Device (COM7) desc=USB Serial Device",
      "com \\\\.\\COM12 1234:abcd serial= if=-1 service=usbser "
      "usb=USB\\VID_1234&PID_ABCD\\6&3C1F0A&0&2 name=USB Serial Device (COM12) desc=USB Serial "
      "Device",
      "winusb \\\\?\\usb#vid_1234&pid_abce#kestrel43#{25dbce51-6c8f-4a72-8a6d-b54c2b4fc835} "
      "1234:abce serial=KESTREL43 if=-1 service=WinUSB usb=USB\\VID_1234&PID_ABCE\\KESTREL43 name= "
      "desc=Kestrel boot loader",
  };
  EXPECT_EQ(expected, rows);
  EXPECT_EQ(0, tree.setsOpen);
  EXPECT_EQ(0, tree.keysOpen);
}

TEST(Win32UsbCandidates, AnInterfaceOffUsbStillCountsAndNothingPresentGivesNone) {
  Tree standIn;
  standIn.devices = {{L"ROOT\\ORLIX_WINUSB\\0000", L"", L"", L"", L"", L"Orlix WinUSB stand-in",
                      L"",
                      L"\\\\?\\root#orlix_winusb#0000#{25dbce51-6c8f-4a72-8a6d-b54c2b4fc835}"}};
  const std::vector<Win32UsbCandidate> found = Win32UsbCandidates(fake_tree::ApiOver(standIn));
  ASSERT_EQ(1u, found.size());
  EXPECT_EQ(Win32Route::WINUSB, found[0].route);
  EXPECT_EQ("", found[0].vendor);
  EXPECT_EQ("ROOT\\ORLIX_WINUSB\\0000", found[0].instanceId);
  EXPECT_EQ("", CandidateUsbId(found[0]));
  EXPECT_NE(std::string::npos, CandidateText(found[0]).find("?:?  serial -"));

  Tree empty;
  EXPECT_TRUE(Win32UsbCandidates(fake_tree::ApiOver(empty)).empty());
  EXPECT_EQ(0, empty.setsOpen);
}

TEST(Win32UsbCandidates, OneLineForPeople) {
  Tree tree = MixedTree();
  const std::vector<Win32UsbCandidate> found = Win32UsbCandidates(fake_tree::ApiOver(tree));
  ASSERT_EQ(6u, found.size());
  EXPECT_EQ(
      "\\\\.\\COM7  1234:abcd  serial KESTREL42  \"USB Serial Device (COM7)\"  interface 1  "
      "driver usbser  serial route  USB\\VID_1234&PID_ABCD&MI_01\\7&1A2B3C&0&0001",
      CandidateText(found[3]));
  EXPECT_EQ(
      "(no port name)  0bb4:0a51  serial -  \"Kestrel USB Sync\"  interface -  driver WCEUSBSH  "
      "serial route  USB\\VID_0BB4&PID_0A51\\6&11&0&1",
      CandidateText(found[1]));
  EXPECT_EQ("1234:abcd:KESTREL42", CandidateUsbId(found[3]));
  EXPECT_EQ("1234:abcd", CandidateUsbId(found[4]));
}

TEST(EveryCandidatePath, TakesEachByItsPathUnlessOneHasNone) {
  Tree tree = MixedTree();
  std::vector<Win32UsbCandidate> found = Win32UsbCandidates(fake_tree::ApiOver(tree));
  std::vector<std::string> paths;
  std::string problem;
  EXPECT_FALSE(EveryCandidatePath(found, paths, problem));
  EXPECT_NE(std::string::npos, problem.find("USB\\VID_0BB4&PID_0A51\\6&11&0&1 names no port"))
      << problem;
  EXPECT_TRUE(paths.empty());

  found.erase(found.begin() + 1);
  problem.clear();
  ASSERT_TRUE(EveryCandidatePath(found, paths, problem)) << problem;
  const std::vector<std::string> expected = {
      "\\\\.\\WCEUSBSH001", "\\\\.\\COM3", "\\\\.\\COM7", "\\\\.\\COM12",
      "\\\\?\\usb#vid_1234&pid_abce#kestrel43#{25dbce51-6c8f-4a72-8a6d-b54c2b4fc835}"};
  EXPECT_EQ(expected, paths);

  std::vector<std::string> none;
  EXPECT_FALSE(EveryCandidatePath({}, none, problem));
  EXPECT_NE(std::string::npos, problem.find("no device that could be a phone is present"));
}

TEST(CandidateMatches, VendorAndProductAlwaysAndTheSerialInAnyCase) {
  Tree tree = MixedTree();
  const std::vector<Win32UsbCandidate> found = Win32UsbCandidates(fake_tree::ApiOver(tree));
  const struct {
    const char* id;
    std::vector<std::string> paths;
  } cases[] = {
      {"1234:ABCD", {"\\\\.\\COM7", "\\\\.\\COM12"}},
      {"1234:abcd:kestrel42", {"\\\\.\\COM7"}},
      {"1234:abcd:KESTREL4", {}},
      {"bb4:ce", {"\\\\.\\WCEUSBSH001"}},
      {"403:6001:A9XYZ", {"\\\\.\\COM3"}},
      {"1234:abcf", {}},
  };
  for (const auto& c : cases) {
    UsbDeviceId id;
    std::string problem;
    ASSERT_TRUE(ParseUsbDeviceId(c.id, id, problem)) << problem;
    std::vector<std::string> paths;
    for (const Win32UsbCandidate& candidate : found) {
      if (CandidateMatches(candidate, id)) paths.push_back(candidate.path);
    }
    EXPECT_EQ(c.paths, paths) << c.id;
  }
}

}  // namespace
