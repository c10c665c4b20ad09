// The udev rules file for the phone: its exact text, and udev's own verdict
// on it where this machine's udevadm has the verify command (udev 253 on;
// Debian 12 has 252), said in the test's output either way.
#include "platform/posix/udev_rule.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

const char KESTREL01_RULE[] =
    "# orlix-flash: lets the user at the seat open the Kestrel phone 1234:abcd (serial "
    "KESTREL01),\n"
    "# its serial port and its USB device (the bulk route), without root; members of\n"
    "# plugdev may too. ModemManager leaves the phone alone.\n"
    "# Install: save as /etc/udev/rules.d/70-orlix-kestrel.rules (a name that sorts\n"
    "# before 73-seat-late.rules), then run\n"
    "#   sudo udevadm control --reload\n"
    "#   sudo udevadm trigger\n"
    "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"1234\", "
    "ATTR{idProduct}==\"abcd\", ATTR{serial}==\"KESTREL01\", ENV{ID_MM_DEVICE_IGNORE}=\"1\", "
    "TAG+=\"uaccess\", GROUP=\"plugdev\", MODE=\"0660\"\n"
    "SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"1234\", ATTRS{idProduct}==\"abcd\", "
    "ATTRS{serial}==\"KESTREL01\", ENV{ID_MM_DEVICE_IGNORE}=\"1\", TAG+=\"uaccess\", "
    "GROUP=\"plugdev\", MODE=\"0660\"\n";

int ExitCodeOf(const std::string& command) {
  const int status = std::system(command.c_str());
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(UdevRule, NamesTheDeviceOnBothRoutes) {
  EXPECT_EQ(KESTREL01_RULE, UdevRuleText(UsbDeviceId{0x1234, 0xabcd, "KESTREL01"}));

  // Without a serial any device of the id matches.
  const std::string any = UdevRuleText(UsbDeviceId{0x05c6, 0x9008, ""});
  EXPECT_EQ(std::string::npos, any.find("{serial}"));
  EXPECT_NE(
      std::string::npos,
      any.find("\nSUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"05c6\", "
               "ATTR{idProduct}==\"9008\", ENV{ID_MM_DEVICE_IGNORE}=\"1\""));
  EXPECT_NE(std::string::npos,
            any.find("\nSUBSYSTEM==\"tty\", ATTRS{idVendor}==\"05c6\", ATTRS{idProduct}==\"9008\", "
                     "ENV{ID_MM_DEVICE_IGNORE}=\"1\""));

  // A quote would end the value, a star or bracket make a pattern, a percent
  // sign a substitution: each matches as any one character instead.
  const std::string odd = UdevRuleText(UsbDeviceId{0x1234, 0xabcd, "K\"1*[2]%3|4\\5 6-7"});
  EXPECT_NE(std::string::npos, odd.find("ATTR{serial}==\"K?1??2??3?4?5 6-7\", "));
  EXPECT_NE(std::string::npos, odd.find("ATTRS{serial}==\"K?1??2??3?4?5 6-7\", "));
  EXPECT_NE(std::string::npos, odd.find("phone 1234:abcd (serial K?1??2??3?4?5 6-7),\n"));
}

TEST(UdevRule, UdevAcceptsTheFileWhereItCanTell) {
  const bool canVerify = ExitCodeOf("udevadm verify --help >/dev/null 2>&1") == 0;
  if (!canVerify) {
    std::cout << "No udevadm with a verify command on this machine: the rule was checked against "
                 "its expected text only (UdevRule.NamesTheDeviceOnBothRoutes)\n";
    RecordProperty("udevadm_verify", "unavailable");
    return;
  }
  const fs::path folder = MakeScratchFolder("orlix-udev");
  ASSERT_FALSE(folder.empty());
  const fs::path file = folder / fs::path(UDEV_RULE_FILE).filename();
  for (const UsbDeviceId& id :
       {UsbDeviceId{0x1234, 0xabcd, "KESTREL01"}, UsbDeviceId{0x1234, 0xabce, ""},
        UsbDeviceId{0x1234, 0xabcd, "K\"1*[2]%3|4\\5 6-7"}}) {
    std::ofstream(file) << UdevRuleText(id);
    // Names are not looked up: this machine need not have a plugdev group.
    EXPECT_EQ(0, ExitCodeOf("udevadm verify --resolve-names=never '" + file.string() + "'"))
        << UdevRuleText(id);
  }
  std::cout << "udevadm verify checked the rule files as well as their text\n";
  RecordProperty("udevadm_verify", "passed");
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

}  // namespace
