// Which USB device the search takes for the phone, in a fake sysfs whose
// serial ports lead to a pseudo-terminal, and the transport it then is.
#include "platform/posix/usb_search_transport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/platform/posix/fake_usb_system.h"
#include "tests/platform/posix/pseudo_terminal.h"
#include "tests/support/pattern_bytes.h"
#include "tests/support/scripted_transport.h"

namespace {

using namespace fake_usb;

constexpr uint32_t CHUNK = 8192;

class UsbSearchTest : public FakeUsbSystem {
 protected:
  void SetUp() override {
    FakeUsbSystem::SetUp();
    ASSERT_TRUE(peer.ok());
  }

  // A phone's ACM port; every node leads to the one pseudo-terminal, which
  // only one transport opens at a time.
  void AcmPort(const std::string& tty, const UsbDeviceSpec& spec) {
    Tty(tty, Interface(UsbDevice(spec), 0, "02", "cdc_acm", {}));
    fs::create_symlink(peer.slavePath(), dev / tty);
  }
  // An FTDI adapter: its ttyUSB port, and its vendor interface with the
  // adapter's driver bound.
  void Adapter(const std::string& tty, const UsbDeviceSpec& spec) {
    UsbSerialPort(tty, Interface(UsbDevice(spec), 0, "ff", "ftdi_sio", {BULK_IN, BULK_OUT}));
    fs::create_symlink(peer.slavePath(), dev / tty);
  }
  void BulkPhone(const UsbDeviceSpec& spec) {
    Interface(UsbDevice(spec), 0, "ff", "", {BULK_IN, BULK_OUT});
  }
  void Unplug(const std::string& tty) { fs::remove(sys / "class" / "tty" / tty); }

  UsbSearch Search() const {
    UsbSearch search;
    search.sysRoot = sys.string();
    search.devRoot = dev.string();
    search.settleMs = 0;
    return search;
  }
  UsbSearch SearchFor(const std::string& id) const {
    UsbSearch search = Search();
    search.byId = true;
    std::string problem;
    EXPECT_TRUE(ParseUsbDeviceId(id, search.id, problem)) << problem;
    return search;
  }
  std::vector<std::string> Paths(const std::vector<UsbCandidate>& candidates) {
    std::vector<std::string> paths;
    for (const UsbCandidate& candidate : candidates) paths.push_back(candidate.path);
    return paths;
  }

  PseudoTerminal peer;
};

const UsbDeviceSpec PHONE_A = {"1-2", "1234", "abcd", "KESTREL01", 1, 5};
const UsbDeviceSpec PHONE_B = {"1-3", "1234", "abcd", "KESTREL02", 1, 6};
const UsbDeviceSpec PHONE_C = {"1-4", "1234", "abcd", "KESTREL03", 1, 7};
const UsbDeviceSpec FTDI = {"1-5", "0403", "6001", "FT4711", 1, 8};
const UsbDeviceSpec BULK = {"1-6", "1234", "abce", "KESTREL04", 1, 9};

TEST_F(UsbSearchTest, ChoosesByTheRules) {
  enum Setting { PLAIN, BOOT_TOOL, ID };
  const struct {
    const char* name;
    std::vector<std::string> before;  // present when the search begins
    std::vector<std::string> after;   // plugged in before the try
    Setting setting;
    const char* id;
    std::vector<std::string> chosen;  // one path; several: the list shown
    const char* problem;
  } cases[] = {
      {"nothing there yet", {}, {}, PLAIN, "", {}, "no USB serial device or bulk interface"},
      {"the only one", {"ttyACM0"}, {}, PLAIN, "", {"ttyACM0"}, ""},
      {"two: the user chooses",
       {"ttyACM0", "ttyACM1"},
       {},
       PLAIN,
       "",
       {"ttyACM0", "ttyACM1"},
       "several USB devices could be the phone"},
      {"the one the boot tool brought wins",
       {"ttyACM0", "ttyACM1"},
       {"ttyACM2"},
       BOOT_TOOL,
       "",
       {"ttyACM2"},
       ""},
      {"nothing new: the only one", {"ttyACM0"}, {}, BOOT_TOOL, "", {"ttyACM0"}, ""},
      {"two new: the user chooses",
       {"ttyACM0"},
       {"ttyACM1", "ttyACM2"},
       BOOT_TOOL,
       "",
       {"ttyACM1", "ttyACM2"},
       "several"},
      {"an id with its serial",
       {"ttyACM0", "ttyACM1"},
       {},
       ID,
       "1234:ABCD:KESTREL02",
       {"ttyACM1"},
       ""},
      {"an id that matches none",
       {"ttyACM0"},
       {},
       ID,
       "1234:abcd:NOPE",
       {},
       "no USB device 1234:abcd:NOPE is present"},
      // The adapter's vendor interface has its driver: only its port counts.
      {"an adapter is one candidate", {"ttyUSB0"}, {}, PLAIN, "", {"ttyUSB0"}, ""},
      {"an adapter beside a phone",
       {"ttyUSB0", "ttyACM0"},
       {},
       PLAIN,
       "",
       {"ttyACM0", "ttyUSB0"},
       "several"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const UsbDeviceSpec* specs[] = {&PHONE_A, &PHONE_B, &PHONE_C};
    size_t next = 0;
    auto plug = [&](const std::string& tty) {
      if (tty == "ttyUSB0") {
        Adapter(tty, FTDI);
      } else {
        AcmPort(tty, *specs[next++]);
      }
    };
    for (const std::string& tty : c.before) plug(tty);
    UsbSearch search = c.setting == ID ? SearchFor(c.id) : Search();
    search.preferNew = c.setting == BOOT_TOOL;
    UsbSearchTransport transport(search);
    for (const std::string& tty : c.after) plug(tty);

    const bool opened = transport.Open();
    std::vector<std::string> chosen;
    for (const std::string& tty : c.chosen) chosen.push_back(DevPath(tty));
    if (chosen.size() == 1) {
      EXPECT_TRUE(opened) << transport.problem().text;
      EXPECT_EQ(chosen.front(), transport.chosen().path);
      EXPECT_TRUE(transport.ambiguous().empty());
      EXPECT_EQ(PortProblemKind::NONE, transport.problem().kind);
    } else {
      EXPECT_FALSE(opened);
      EXPECT_EQ("", transport.chosen().path);
      EXPECT_EQ(chosen, Paths(transport.ambiguous()));
      // The phone may still appear or the other device go: tried again.
      EXPECT_EQ(PortProblemKind::NOT_THERE_YET, transport.problem().kind);
      EXPECT_NE(std::string::npos, transport.problem().text.find(c.problem))
          << transport.problem().text;
    }
  }
}

TEST_F(UsbSearchTest, OpensTheChosenPortAndLooksAgainAtEveryOpen) {
  UsbSearchTransport transport(Search());
  std::vector<uint8_t> chunk(CHUNK);
  uint32_t received = 0;
  EXPECT_FALSE(transport.Open());
  EXPECT_FALSE(transport.Read(chunk.data(), CHUNK, received));
  EXPECT_FALSE(transport.Write(chunk.data(), 4));
  EXPECT_FALSE(transport.SetLineState(3));

  AcmPort("ttyACM0", PHONE_A);
  AcmPort("ttyACM1", PHONE_B);
  EXPECT_FALSE(transport.Open());
  EXPECT_EQ(2u, transport.ambiguous().size());
  // One of them goes: the next try opens the other and forgets the list.
  Unplug("ttyACM0");
  ASSERT_TRUE(transport.Open()) << transport.problem().text;
  EXPECT_EQ(DevPath("ttyACM1"), transport.chosen().path);
  EXPECT_EQ("KESTREL02", transport.chosen().device.serial);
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
  transport.RestoreSettings();
  transport.Close();
  transport.Close();
  EXPECT_FALSE(transport.Read(chunk.data(), CHUNK, received));
  // Opening again lets go of the port it held first.
  EXPECT_TRUE(transport.Open());
  EXPECT_TRUE(transport.Open());
}

TEST_F(UsbSearchTest, ABulkInterfaceWithoutADriverIsACandidate) {
  BulkPhone(BULK);
  UsbSearchTransport transport(Search());
  ASSERT_EQ(1u, transport.Candidates().size());
  // The search takes it, but libusb finds no such device on this machine.
  EXPECT_FALSE(transport.Open());
  EXPECT_EQ(UsbRoute::BULK, transport.chosen().route);
  EXPECT_EQ(DevPath("bus/usb/001/009"), transport.chosen().path);
  EXPECT_NE(PortProblemKind::NONE, transport.problem().kind);
  EXPECT_NE(std::string::npos, transport.problem().text.find("1234:abce"))
      << transport.problem().text;
}

// Two phones of one id without serials on the bulk route, one there before
// the boot tool ran and one that appeared since: the one that appeared is
// chosen, and the transport is given exactly that device, by bus and
// address, not by an id that both share. Its cancel and its words go through.
TEST_F(UsbSearchTest, TheBulkRouteOpensTheDeviceThatWasChosen) {
  const UsbDeviceSpec before = {"1-2", "1234", "abce", "", 1, 5};
  const UsbDeviceSpec appeared = {"1-7", "1234", "abce", "", 1, 12};
  BulkPhone(before);
  UsbSearch search = SearchFor("1234:abce");
  search.preferNew = true;
  std::vector<UsbDeviceIdentity> given;
  ScriptedTransport* opened = nullptr;
  search.openBulk = [&](const UsbDeviceIdentity& device, PortProblem&) {
    given.push_back(device);
    auto bulk = std::make_unique<ScriptedTransport>();
    opened = bulk.get();
    return std::unique_ptr<Transport>(std::move(bulk));
  };
  UsbSearchTransport transport(search);
  BulkPhone(appeared);

  ASSERT_TRUE(transport.Open()) << transport.problem().text;
  ASSERT_EQ(1u, given.size());
  EXPECT_EQ(1u, given[0].bus);
  EXPECT_EQ(12u, given[0].address);
  EXPECT_EQ("1-7", given[0].portPath);
  EXPECT_EQ("1234:abce", UsbIdentityIdText(given[0]));
  EXPECT_EQ(DevPath("bus/usb/001/012"), transport.chosen().path);

  opened->failureWords = "the phone's USB device went away (LIBUSB_ERROR_NO_DEVICE)";
  opened->FeedFailure();
  std::vector<uint8_t> chunk(CHUNK);
  uint32_t received = 0;
  EXPECT_FALSE(transport.Read(chunk.data(), CHUNK, received));
  EXPECT_EQ(opened->failureWords, transport.ProblemText());
  transport.Cancel();
  EXPECT_FALSE(transport.Read(chunk.data(), CHUNK, received));
}

}  // namespace
