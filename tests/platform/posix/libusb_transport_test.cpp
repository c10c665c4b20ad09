// The bulk route through libusb. Here: what it does where the device is not
// there. The LibusbGadget cases need the phone's stand-in as a USB gadget: a
// vendor interface (class ff) with one bulk IN and one bulk OUT endpoint
// that echoes every byte it gets, in the pieces it gets them, and accepts
// SET_CONTROL_LINE_STATE; a FunctionFS program on dummy_hcd in a guest will
// do. They run only when ORLIX_USB_GADGET names it, as root (usbfs nodes are
// root's without udev):
//   cd build/native/tests/platform
//   ORLIX_USB_GADGET=1234:abce ./platform_tests --gtest_filter='Libusb*'
// With ORLIX_USB_GADGET_UNPLUG and ORLIX_USB_GADGET_PLUG set to shell
// commands that unbind and bind the gadget (echo "" > $G/UDC and
// echo dummy_udc.0 > $G/UDC), they also pull the cable and plug it in again.
#include "platform/posix/libusb_transport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/pattern_bytes.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t CHUNK = 8192;

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(LibusbTransport, RefusesEverythingUntilOpened) {
  LibusbTransport transport(UsbDeviceIdentity{1, 3, "1-1", "1234", "abce", "KESTREL01"});
  EXPECT_EQ("usb 1234:abce serial KESTREL01 (bus 1 device 3)", transport.Name());
  std::vector<uint8_t> chunk(CHUNK);
  uint32_t received = 7;
  EXPECT_FALSE(transport.Read(chunk.data(), CHUNK, received));
  EXPECT_EQ(0u, received);
  EXPECT_FALSE(transport.Write(chunk.data(), 4));
  EXPECT_FALSE(transport.SetLineState(3));
  transport.Cancel();
  transport.Close();
  transport.Close();
  EXPECT_EQ("", transport.ProblemText());
  EXPECT_FALSE(transport.HungUp());
}

// No such device on this machine: a USB stack without it, or none at all (a
// container without /dev/bus/usb). Open looks and fails at once, and the
// engine may try again.
TEST(LibusbTransport, DeviceThatIsNotThereMayAppearLater) {
  // No bus has device number 0, which USB keeps for a device not yet addressed.
  LibusbTransport transport(UsbDeviceIdentity{1, 0, "1-9", "1234", "abce", "ORLIX-ABSENT"});
  for (int attempt = 0; attempt < 2; ++attempt) {
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(transport.Open());
    EXPECT_LT(MsSince(start), 2000);
    EXPECT_EQ(PortProblemKind::NOT_THERE_YET, transport.problem().kind) << transport.problem().text;
    EXPECT_NE(std::string::npos, transport.problem().text.find("usb 1234:abce serial ORLIX-ABSENT"))
        << transport.problem().text;
    std::vector<uint8_t> chunk(CHUNK);
    uint32_t received = 0;
    EXPECT_FALSE(transport.Read(chunk.data(), CHUNK, received));
    EXPECT_FALSE(transport.Write(chunk.data(), CHUNK));
  }
}

class LibusbGadget : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* named = getenv("ORLIX_USB_GADGET");
    if (named == nullptr || *named == '\0') {
      GTEST_SKIP() << "ORLIX_USB_GADGET is not set: these cases need the echoing gadget, run as "
                      "ORLIX_USB_GADGET=1234:abce platform_tests --gtest_filter='LibusbGadget.*'";
    }
    std::string problem;
    ASSERT_TRUE(ParseUsbDeviceId(named, id, problem)) << problem;
    for (const UsbCandidate& candidate : CandidatesMatching(UsbCandidates(), id)) {
      if (candidate.route == UsbRoute::BULK) device = candidate.device;
    }
    ASSERT_NE(0u, device.address) << "no bulk interface " << named << " in sysfs";
  }

  // Reads until count bytes came or a read fails.
  static std::vector<uint8_t> Collect(LibusbTransport& transport, size_t count) {
    std::vector<uint8_t> got;
    std::vector<uint8_t> chunk(CHUNK);
    uint32_t received = 0;
    while (got.size() < count && transport.Read(chunk.data(), CHUNK, received)) {
      EXPECT_GT(received, 0u);
      got.insert(got.end(), chunk.begin(), chunk.begin() + received);
    }
    return got;
  }

  // A Read that waits on another thread, as the engine's reader does.
  static std::future<bool> ReadAside(LibusbTransport& transport, std::vector<uint8_t>& chunk) {
    return std::async(std::launch::async, [&transport, &chunk] {
      uint32_t received = 0;
      return transport.Read(chunk.data(), CHUNK, received);
    });
  }

  UsbDeviceId id;
  UsbDeviceIdentity device;
};

TEST_F(LibusbGadget, EchoesThroughTheBulkRoute) {
  LibusbTransport transport(device);
  ASSERT_TRUE(transport.Open()) << transport.problem().text;
  EXPECT_EQ(PortProblemKind::NONE, transport.problem().kind);
  EXPECT_EQ(0u, transport.Name().find(
                    "usb " + UsbDeviceIdText(UsbDeviceId{id.vendor, id.product, std::string()})))
      << transport.Name();
  EXPECT_NE(std::string::npos, transport.Name().find(" (bus ")) << transport.Name();
  EXPECT_TRUE(transport.SetLineState(3));

  // 1 MiB out in the engine's pieces while the reader takes the echo.
  const std::vector<uint8_t> sent = PatternBytes(1 << 20, 7);
  std::future<std::vector<uint8_t>> echo = std::async(
      std::launch::async, [&transport, &sent] { return Collect(transport, sent.size()); });
  for (size_t at = 0; at < sent.size(); at += CHUNK) {
    ASSERT_TRUE(transport.Write(sent.data() + at, CHUNK)) << transport.ProblemText();
  }
  ASSERT_EQ(std::future_status::ready, echo.wait_for(std::chrono::seconds(30)));
  EXPECT_TRUE(echo.get() == sent) << "the echo differs from what was sent";

  // Another Open lets go of the interface first and claims it again.
  ASSERT_TRUE(transport.Open()) << transport.problem().text;
  const std::vector<uint8_t> again = PatternBytes(CHUNK, 8);
  ASSERT_TRUE(transport.Write(again.data(), CHUNK));
  EXPECT_TRUE(Collect(transport, again.size()) == again);
  EXPECT_EQ("", transport.ProblemText());
}

TEST_F(LibusbGadget, StopAndCloseEndAWaitingRead) {
  LibusbTransport transport(device);
  ASSERT_TRUE(transport.Open()) << transport.problem().text;
  std::vector<uint8_t> chunk(CHUNK);
  for (bool close : {false, true}) {
    std::future<bool> read = ReadAside(transport, chunk);
    // The gadget sends nothing unasked: the read is still waiting.
    EXPECT_EQ(std::future_status::timeout, read.wait_for(std::chrono::milliseconds(300)));
    const Clock::time_point start = Clock::now();
    if (close) {
      transport.Close();
    } else {
      transport.Cancel();
    }
    ASSERT_EQ(std::future_status::ready, read.wait_for(std::chrono::seconds(2)));
    EXPECT_FALSE(read.get());
    EXPECT_LT(MsSince(start), 1000);
    EXPECT_FALSE(transport.HungUp());
    EXPECT_EQ("", transport.ProblemText());
    if (!close) {
      ASSERT_TRUE(transport.Open()) << transport.problem().text;
    }
  }
}

TEST_F(LibusbGadget, AClaimedInterfaceIsHeldByAnotherProgram) {
  LibusbTransport holder(device);
  ASSERT_TRUE(holder.Open()) << holder.problem().text;
  LibusbTransport second(device);
  EXPECT_FALSE(second.Open());
  EXPECT_EQ(PortProblemKind::BUSY, second.problem().kind) << second.problem().text;
  EXPECT_NE(std::string::npos, second.problem().text.find("held by another program"))
      << second.problem().text;
  // Let go, the interface is free for the next.
  holder.Close();
  EXPECT_TRUE(second.Open()) << second.problem().text;
}

TEST_F(LibusbGadget, UnplugEndsReadsAndAReplugOpensAgain) {
  const char* unplug = getenv("ORLIX_USB_GADGET_UNPLUG");
  const char* plug = getenv("ORLIX_USB_GADGET_PLUG");
  if (unplug == nullptr || plug == nullptr) {
    GTEST_SKIP() << "ORLIX_USB_GADGET_UNPLUG and ORLIX_USB_GADGET_PLUG are not both set";
  }
  LibusbTransport transport(device);
  ASSERT_TRUE(transport.Open()) << transport.problem().text;
  std::vector<uint8_t> chunk(CHUNK);
  std::future<bool> read = ReadAside(transport, chunk);
  ASSERT_EQ(0, system(unplug));
  ASSERT_EQ(std::future_status::ready, read.wait_for(std::chrono::seconds(5)));
  EXPECT_FALSE(read.get());
  EXPECT_TRUE(transport.HungUp()) << transport.ProblemText();
  EXPECT_FALSE(transport.Write(chunk.data(), CHUNK));

  // Gone, it may come back; once back, the next tries find it, even where no
  // udev daemon tells libusb of it.
  EXPECT_FALSE(transport.Open());
  EXPECT_EQ(PortProblemKind::NOT_THERE_YET, transport.problem().kind) << transport.problem().text;
  ASSERT_EQ(0, system(plug));
  bool opened = false;
  for (int attempt = 0; attempt < 50 && !opened; ++attempt) {
    opened = transport.Open();
    if (!opened) {
      EXPECT_EQ(PortProblemKind::NOT_THERE_YET, transport.problem().kind)
          << transport.problem().text;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
  ASSERT_TRUE(opened) << transport.problem().text;
  EXPECT_FALSE(transport.HungUp());
  const std::vector<uint8_t> sent = PatternBytes(CHUNK, 9);
  ASSERT_TRUE(transport.Write(sent.data(), CHUNK));
  EXPECT_TRUE(Collect(transport, sent.size()) == sent);
}

}  // namespace
