// The device id the user writes, as every system reads it.
#include "platform/usb_device_id.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(UsbDeviceId, AcceptsHexIdsAndAnOptionalSerial) {
  const struct {
    const char* text;
    uint16_t vendor;
    uint16_t product;
    const char* serial;
    const char* written;
  } cases[] = {
      {"1234:abcd", 0x1234, 0xabcd, "", "1234:abcd"},
      {"1234:ABCD:KESTREL01", 0x1234, 0xabcd, "KESTREL01", "1234:abcd:KESTREL01"},
      {"5c6:9008", 0x05c6, 0x9008, "", "05c6:9008"},
      {"0:FfFf:a:b c", 0x0000, 0xffff, "a:b c", "0000:ffff:a:b c"},
  };
  for (const auto& c : cases) {
    UsbDeviceId id;
    std::string problem;
    ASSERT_TRUE(ParseUsbDeviceId(c.text, id, problem)) << c.text << ": " << problem;
    EXPECT_EQ(c.vendor, id.vendor) << c.text;
    EXPECT_EQ(c.product, id.product) << c.text;
    EXPECT_EQ(c.serial, id.serial) << c.text;
    EXPECT_EQ(c.written, UsbDeviceIdText(id)) << c.text;
  }
}

TEST(UsbDeviceId, RefusesAnythingElseSayingWhy) {
  const struct {
    const char* text;
    const char* why;
  } cases[] = {
      {"", "expected VID:PID"},
      {"1234", "expected VID:PID"},
      {":abcd", "VID is missing"},
      {"1234:", "PID is missing"},
      {"1234::KESTREL01", "PID is missing"},
      {"0x1234:abcd", "without 0x"},
      {"12345:abcd", "more than 4 hex digits"},
      {"12g4:abcd", "not a hex number"},
      {"1234:-bcd", "not a hex number"},
      {" 1234:abcd", "not a hex number"},
      {"1234:abcd:", "serial after the second colon is empty"},
      {"1234:abcd:KES\nTREL", "control character"},
  };
  for (const auto& c : cases) {
    UsbDeviceId id{0x0001, 0x0002, "KEPT"};
    std::string problem;
    EXPECT_FALSE(ParseUsbDeviceId(c.text, id, problem)) << c.text;
    EXPECT_NE(std::string::npos, problem.find(c.why)) << c.text << ": " << problem;
    EXPECT_NE(std::string::npos, problem.find(std::string("'") + c.text + "'")) << problem;
    EXPECT_EQ("0001:0002:KEPT", UsbDeviceIdText(id)) << c.text;
  }
}

}  // namespace
