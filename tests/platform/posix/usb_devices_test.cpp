// The candidates for the phone in a fake sysfs, and those a device id names.
#include "platform/posix/usb_devices.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/platform/posix/fake_usb_system.h"

namespace {

using namespace fake_usb;

std::string Row(const UsbCandidate& c) {
  return std::string(c.route == UsbRoute::SERIAL ? "serial" : "bulk") + " " + c.path +
         " by-id=" + c.byIdPath + " sysfs=" + c.sysfsPath + " " + c.device.vendor + ":" +
         c.device.product + " serial=" + c.device.serial + " product=" + c.productName +
         " maker=" + c.manufacturer + " if=" + std::to_string(c.interfaceNumber) +
         " driver=" + c.driver + " bus " + std::to_string(c.device.bus) + " device " +
         std::to_string(c.device.address) + " port " + c.device.portPath;
}

std::vector<std::string> Rows(const std::vector<UsbCandidate>& candidates) {
  std::vector<std::string> rows;
  for (const UsbCandidate& candidate : candidates) rows.push_back(Row(candidate));
  return rows;
}

TEST_F(FakeUsbSystem, ListsEveryCandidateWithItsFields) {
  EXPECT_TRUE(Scan().empty());
  BuildMixedSystem();
  const std::string usb1 = std::string(CONTROLLER) + "/usb1/";
  UsbCandidate acm0;
  acm0.path = DevPath("ttyACM0");
  acm0.byIdPath = ByIdPath("usb-Orlix_Kestrel_KESTREL01-if00");
  acm0.sysfsPath = Real(usb1 + "1-2/1-2:1.0/tty/ttyACM0");
  acm0.device.vendor = "1234";
  acm0.device.product = "abcd";
  acm0.device.serial = "KESTREL01";
  acm0.productName = "Kestrel";
  acm0.manufacturer = "Orlix";
  acm0.interfaceNumber = 0;
  acm0.driver = "cdc_acm";
  acm0.device.bus = 1;
  acm0.device.address = 5;
  acm0.device.portPath = "1-2";
  // Ids in upper case in sysfs still read as lower case.
  UsbCandidate acm1 = acm0;
  acm1.path = DevPath("ttyACM1");
  acm1.byIdPath = "";
  acm1.sysfsPath = Real(usb1 + "1-4/1-4:1.0/tty/ttyACM1");
  acm1.device.serial = "";
  acm1.device.address = 7;
  acm1.device.portPath = "1-4";
  UsbCandidate usb0 = acm0;
  usb0.path = DevPath("ttyUSB0");
  usb0.byIdPath = ByIdPath("usb-Orlix_Kestrel_FT4711-if00-port0");
  usb0.sysfsPath = Real(usb1 + "1-3/1-3:1.0/ttyUSB0/tty/ttyUSB0");
  usb0.device.vendor = "0403";
  usb0.device.product = "6001";
  usb0.device.serial = "FT4711";
  usb0.driver = "ftdi_sio";
  usb0.device.address = 6;
  usb0.device.portPath = "1-3";
  UsbCandidate ftdiBulk = usb0;
  ftdiBulk.route = UsbRoute::BULK;
  ftdiBulk.path = DevPath("bus/usb/001/006");
  ftdiBulk.byIdPath = "";
  ftdiBulk.sysfsPath = Real(usb1 + "1-3/1-3:1.0");
  UsbCandidate bulk = acm0;
  bulk.route = UsbRoute::BULK;
  bulk.path = DevPath("bus/usb/001/009");
  bulk.byIdPath = "";
  bulk.sysfsPath = Real(usb1 + "1-5/1-5:1.0");
  bulk.device.product = "abce";
  bulk.device.serial = "KESTREL02";
  bulk.driver = "";
  bulk.device.address = 9;
  bulk.device.portPath = "1-5";
  EXPECT_EQ(Rows({acm0, acm1, usb0, ftdiBulk, bulk}), Rows(Scan()));

  EXPECT_TRUE(UsbCandidates((folder / "missing").string(), dev.string()).empty());
}

// Compares scans of a tree that changes between them. An unchanged tree must yield nothing, or
// every old port would pass for a new one.
TEST_F(FakeUsbSystem, TellsWhichCandidatesAppearedBetweenTwoScans) {
  const std::string acm = UsbDevice({"1-2", "1234", "abcd", "KESTREL01", 1, 5});
  Tty("ttyACM0", Interface(acm, 0, "02", "cdc_acm", {}));
  const std::string bulk = UsbDevice({"1-5", "1234", "abce", "KESTREL02", 1, 9});
  Interface(bulk, 0, "ff", "", {BULK_IN, BULK_OUT});
  const std::vector<UsbCandidate> before = Scan();
  ASSERT_EQ(2u, before.size());
  EXPECT_TRUE(AppearedBetween(before, Scan()).empty());

  // A new port, and the bulk device plugged in again: the kernel numbers it
  // anew at the same place.
  const std::string other = UsbDevice({"1-4", "1234", "abcd", "KESTREL03", 1, 11});
  Tty("ttyACM1", Interface(other, 0, "02", "cdc_acm", {}));
  // Device number 9 becomes 12, which moves the path from 001/009 to 001/012 while the sysfs place
  // stays the same. A comparison by sysfs path alone would miss the replug.
  Attribute(sys / bulk / "devnum", "12");
  const std::vector<UsbCandidate> after = Scan();
  const std::vector<UsbCandidate> appeared = AppearedBetween(before, after);
  ASSERT_EQ(2u, appeared.size());
  EXPECT_EQ(DevPath("ttyACM1"), appeared[0].path);
  EXPECT_EQ(DevPath("bus/usb/001/012"), appeared[1].path);

  // One that left is no news.
  fs::remove(sys / "class" / "tty" / "ttyACM0");
  EXPECT_TRUE(AppearedBetween(after, Scan()).empty());
}

// An id without a serial matches any serial, even the empty one of ttyACM1. A given serial must
// match whole and in the same case, so neither "kestrel01" nor "KESTREL0" finds KESTREL01. One id
// can also name both routes of a device, as 403:6001 does.
TEST_F(FakeUsbSystem, ChoosesTheCandidatesAnIdNames) {
  BuildMixedSystem();
  const std::vector<UsbCandidate> all = Scan();
  const struct {
    const char* id;
    std::vector<std::string> paths;
  } cases[] = {
      {"1234:ABCD", {DevPath("ttyACM0"), DevPath("ttyACM1")}},
      {"1234:abcd:KESTREL01", {DevPath("ttyACM0")}},
      {"1234:abcd:kestrel01", {}},
      {"1234:abcd:KESTREL0", {}},
      {"403:6001", {DevPath("ttyUSB0"), DevPath("bus/usb/001/006")}},
      {"1234:abce:KESTREL02", {DevPath("bus/usb/001/009")}},
      {"1234:abcf", {}},
  };
  for (const auto& c : cases) {
    UsbDeviceId id;
    std::string problem;
    ASSERT_TRUE(ParseUsbDeviceId(c.id, id, problem)) << problem;
    std::vector<std::string> paths;
    for (const UsbCandidate& candidate : CandidatesMatching(all, id)) {
      paths.push_back(candidate.path);
    }
    // Compares order as well as content, so the matches must keep the order of the scan.
    EXPECT_EQ(c.paths, paths) << c.id;
  }
}

}  // namespace
