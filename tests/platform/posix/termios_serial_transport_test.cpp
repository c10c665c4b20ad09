// The serial transport against a real pseudo-terminal: the line settings the
// device sees, how reads end, exact bytes both ways, a hang-up, a stalled
// write and exclusive use.
#include "platform/posix/termios_serial_transport.h"

#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include "tests/platform/posix/pseudo_terminal.h"
#include "tests/support/pattern_bytes.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint32_t CHUNK = 8192;  // what the device link's reader asks for

long long MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Reads in chunks until count bytes have come; false when a read fails or the
// bytes stop coming.
bool ReadExactly(TermiosSerialTransport& transport, std::vector<uint8_t>& bytes, size_t count) {
  bytes.clear();
  std::vector<uint8_t> chunk(CHUNK);
  uint32_t emptyReads = 0;
  while (bytes.size() < count && emptyReads < 40) {
    uint32_t received = 0;
    if (!transport.Read(chunk.data(), CHUNK, received)) return false;
    emptyReads = received == 0 ? emptyReads + 1 : 0;
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + received);
  }
  return bytes.size() == count;
}

class TermiosSerialTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer.ok());
    ASSERT_TRUE(transport.Open());
  }

  PseudoTerminal peer;
  TermiosSerialTransport transport{peer.slavePath()};
};

TEST_F(TermiosSerialTransportTest, OpensRawAt115200WithoutFlowControl) {
  EXPECT_EQ(peer.slavePath(), transport.path());
  termios settings;
  ASSERT_EQ(0, tcgetattr(peer.slave(), &settings));
  EXPECT_EQ(B115200, cfgetispeed(&settings));
  EXPECT_EQ(B115200, cfgetospeed(&settings));
  EXPECT_EQ(0u, settings.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN));
  EXPECT_EQ(0u,
            settings.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT));
  EXPECT_EQ(0u, settings.c_oflag & OPOST);
  EXPECT_EQ(static_cast<tcflag_t>(CS8), settings.c_cflag & CSIZE);
  EXPECT_EQ(static_cast<tcflag_t>(CLOCAL | CREAD), settings.c_cflag & (CLOCAL | CREAD));
  EXPECT_EQ(0u, settings.c_cflag & (PARENB | CSTOPB | CRTSCTS));
  // A pseudo-terminal has no modem lines to set.
  EXPECT_FALSE(transport.SetLineState(3));
  // Bytes that a line discipline would change pass unchanged.
  const std::vector<uint8_t> special = {'\r', '\n', 0x03, 0x11, 0x13, 0x7f, 0xff, 0x00};
  ASSERT_TRUE(peer.Send(special));
  std::vector<uint8_t> got;
  ASSERT_TRUE(ReadExactly(transport, got, special.size()));
  EXPECT_EQ(special, got);
  ASSERT_TRUE(transport.Write(special.data(), static_cast<uint32_t>(special.size())));
  ASSERT_TRUE(peer.Receive(got, special.size()));
  EXPECT_EQ(special, got);
}

// The 50 ms total of the Windows transport: an idle read is empty, not a
// failure, and renews the engine's wait limit about 20 times a second. An
// answer that has arrived goes at once and does not wait for the total.
TEST_F(TermiosSerialTransportTest, IdleReadsEndEmptyAfterTheTotalAndAnswersAtOnce) {
  std::vector<uint8_t> chunk(CHUNK);
  constexpr int ROUNDS = 5;
  long long total = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    uint32_t received = 99;
    const Clock::time_point start = Clock::now();
    ASSERT_TRUE(transport.Read(chunk.data(), CHUNK, received));
    const long long took = MillisecondsSince(start);
    EXPECT_EQ(0u, received);
    EXPECT_GE(took, 30);
    total += took;
  }
  EXPECT_LE(total / ROUNDS, 200);

  long long fastest = -1;
  for (int round = 0; round < ROUNDS; ++round) {
    const std::vector<uint8_t> answer = {'R', 'D', 'Y', static_cast<uint8_t>('0' + round)};
    ASSERT_TRUE(peer.Send(answer));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    uint32_t received = 0;
    const Clock::time_point start = Clock::now();
    ASSERT_TRUE(transport.Read(chunk.data(), CHUNK, received));
    const long long took = MillisecondsSince(start);
    ASSERT_EQ(4u, received);
    EXPECT_EQ(answer, std::vector<uint8_t>(chunk.begin(), chunk.begin() + 4));
    if (fastest < 0 || took < fastest) fastest = took;
  }
  // Below the idle read's lower bound: the read ended once the answer was in.
  EXPECT_LT(fastest, 30);
}

TEST_F(TermiosSerialTransportTest, CarriesExactBytesBothWaysInFullChunks) {
  const std::vector<uint8_t> down = PatternBytes(4 * CHUNK + 100, 1);
  auto sent = std::async(std::launch::async, [&] { return peer.Send(down); });
  std::vector<uint8_t> got;
  ASSERT_TRUE(ReadExactly(transport, got, down.size()));
  ASSERT_TRUE(sent.get());
  EXPECT_EQ(down, got);

  // A read never returns more than asked, and a full buffer ends it.
  const std::vector<uint8_t> small = PatternBytes(100, 2);
  ASSERT_TRUE(peer.Send(small));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  uint8_t part[10];
  uint32_t received = 0;
  ASSERT_TRUE(transport.Read(part, sizeof part, received));
  ASSERT_EQ(10u, received);
  EXPECT_EQ(std::vector<uint8_t>(small.begin(), small.begin() + 10),
            std::vector<uint8_t>(part, part + 10));
  ASSERT_TRUE(ReadExactly(transport, got, 90));
  EXPECT_EQ(std::vector<uint8_t>(small.begin() + 10, small.end()), got);

  const std::vector<uint8_t> up = PatternBytes(4 * CHUNK, 3);
  std::vector<uint8_t> arrived;
  auto taken = std::async(std::launch::async, [&] { return peer.Receive(arrived, up.size()); });
  for (size_t at = 0; at < up.size(); at += CHUNK) {
    ASSERT_TRUE(transport.Write(up.data() + at, CHUNK));
  }
  ASSERT_TRUE(taken.get());
  EXPECT_EQ(up, arrived);
}

// Far more than the pseudo-terminal holds, taken by a slow reader: the write
// goes on over many short writes.
TEST_F(TermiosSerialTransportTest, WriteGoesOnOverShortWrites) {
  const std::vector<uint8_t> up = PatternBytes(1 << 20, 4);
  std::vector<uint8_t> arrived;
  auto taken =
      std::async(std::launch::async, [&] { return peer.Receive(arrived, up.size(), 4096, 1); });
  EXPECT_TRUE(transport.Write(up.data(), static_cast<uint32_t>(up.size())));
  ASSERT_TRUE(taken.get());
  EXPECT_EQ(up, arrived);
}

TEST_F(TermiosSerialTransportTest, HangUpEndsReadsAndWrites) {
  peer.CloseMaster();
  std::vector<uint8_t> chunk(CHUNK);
  uint32_t received = 99;
  // The very first read fails: no empty read stands in for a lost device.
  EXPECT_FALSE(transport.Read(chunk.data(), CHUNK, received));
  EXPECT_EQ(0u, received);
  EXPECT_FALSE(transport.Read(chunk.data(), CHUNK, received));
  // The pseudo-terminal's node goes with its master, as a pulled cable's does.
  EXPECT_EQ("the phone's serial device " + peer.slavePath() + " went away: hang-up",
            transport.ProblemText());
  const uint8_t marker[4] = {'S', 'T', 'R', '!'};
  EXPECT_FALSE(transport.Write(marker, sizeof marker));
}

// A cancel from another thread ends the read in progress and every later one
// until the next Open, and is no problem of the device.
TEST_F(TermiosSerialTransportTest, CancelEndsReadsUntilTheNextOpen) {
  std::vector<uint8_t> chunk(CHUNK);
  auto reading = std::async(std::launch::async, [&] {
    uint32_t received = 0;
    bool read = true;
    // Empty reads until the cancel comes.
    for (int i = 0; i < 200 && read; ++i) read = transport.Read(chunk.data(), CHUNK, received);
    return read;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  const Clock::time_point start = Clock::now();
  transport.Cancel();
  EXPECT_FALSE(reading.get());
  EXPECT_LE(MillisecondsSince(start), 1000);
  uint32_t received = 0;
  EXPECT_FALSE(transport.Read(chunk.data(), CHUNK, received));
  EXPECT_EQ("", transport.ProblemText());
  ASSERT_TRUE(transport.Open());
  EXPECT_TRUE(transport.Read(chunk.data(), CHUNK, received));
}

// The peer never reads: once the pseudo-terminal is full the device takes no
// byte, and the write gives up at the 15 s stall limit.
TEST_F(TermiosSerialTransportTest, StalledWriteFailsAfterFifteenSeconds) {
  const std::vector<uint8_t> up = PatternBytes(1 << 20, 5);
  const Clock::time_point start = Clock::now();
  EXPECT_FALSE(transport.Write(up.data(), static_cast<uint32_t>(up.size())));
  const long long took = MillisecondsSince(start);
  EXPECT_GE(took, 14500);
  EXPECT_LE(took, 20000);
}

TEST_F(TermiosSerialTransportTest, HeldDeviceDoesNotOpenTwice) {
  TermiosSerialTransport second(peer.slavePath());
  EXPECT_FALSE(second.Open());
  // The holder is unharmed by the refused open.
  const std::vector<uint8_t> bytes = PatternBytes(64, 6);
  ASSERT_TRUE(peer.Send(bytes));
  std::vector<uint8_t> got;
  ASSERT_TRUE(ReadExactly(transport, got, bytes.size()));
  EXPECT_EQ(bytes, got);
  // Open on an open transport reopens rather than meeting its own lock.
  EXPECT_TRUE(transport.Open());
  EXPECT_FALSE(second.Open());
  transport.Close();
  transport.Close();
  EXPECT_TRUE(second.Open());
  EXPECT_FALSE(transport.Open());
}

// The engine tries Open again and again; a failed try must not keep the
// device it held before.
TEST_F(TermiosSerialTransportTest, FailedOpenLeavesNothingOpen) {
  transport.Close();
  const fs::path folder = MakeScratchFolder("orlix-serial");
  ASSERT_FALSE(folder.empty());
  const fs::path link = folder / "ttyUSB0";
  fs::create_symlink(peer.slavePath(), link);
  ASSERT_TRUE(WriteFileBytes(folder / "plain-file", PatternBytes(10)));

  TermiosSerialTransport linked(link.string());
  ASSERT_TRUE(linked.Open());
  fs::remove(link);
  EXPECT_FALSE(linked.Open());
  std::vector<uint8_t> chunk(CHUNK);
  uint32_t received = 0;
  EXPECT_FALSE(linked.Read(chunk.data(), CHUNK, received));
  EXPECT_FALSE(linked.Write(chunk.data(), 4));
  EXPECT_FALSE(linked.SetLineState(3));
  EXPECT_TRUE(transport.Open());

  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

// Why an Open failed, in the system's words; only a device that is not there
// yet may still appear at a later try.
TEST_F(TermiosSerialTransportTest, AFailedOpenSaysWhyAndWhetherToTryAgain) {
  const fs::path folder = MakeScratchFolder("orlix-serial");
  ASSERT_TRUE(WriteFileBytes(folder / "plain-file", PatternBytes(10)));
  const struct {
    std::string path;
    PortProblemKind kind;
    std::string words;
  } cases[] = {
      {(folder / "missing").string(), PortProblemKind::NOT_THERE_YET,
       ": No such file or directory"},
      {(folder / "plain-file").string(), PortProblemKind::NOT_A_TERMINAL,
       ": not a serial device (Inappropriate ioctl for device)"},
      {"/dev/null", PortProblemKind::NOT_A_TERMINAL, ": not a serial device"},
      {folder.string(), PortProblemKind::FOLDER, ": is a folder, not a serial device"},
      {peer.slavePath(), PortProblemKind::BUSY, ": held by another program"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    TermiosSerialTransport other(c.path);
    EXPECT_FALSE(other.Open());
    EXPECT_EQ(c.kind, other.problem().kind);
    EXPECT_EQ(0u, other.problem().text.find(c.path + c.words)) << other.problem().text;
    EXPECT_EQ(c.kind == PortProblemKind::NOT_THERE_YET, MayAppearLater(other.problem().kind));
  }
  EXPECT_EQ(PortProblemKind::NONE, transport.problem().kind);
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

// The device keeps whatever settings it is left with: Close, and a program
// that ends without closing, put back the device's own.
TEST_F(TermiosSerialTransportTest, PutsBackTheDevicesOwnSettings) {
  transport.Close();
  termios own;
  ASSERT_EQ(0, tcgetattr(peer.slave(), &own));
  own.c_lflag |= ICANON | ECHO;
  cfsetospeed(&own, B9600);
  ASSERT_EQ(0, tcsetattr(peer.slave(), TCSANOW, &own));
  for (bool close : {true, false}) {
    SCOPED_TRACE(close ? "Close" : "RestoreSettings");
    ASSERT_TRUE(transport.Open());
    termios raw;
    ASSERT_EQ(0, tcgetattr(peer.slave(), &raw));
    EXPECT_EQ(0u, raw.c_lflag & (ICANON | ECHO));
    if (close) {
      transport.Close();
    } else {
      transport.RestoreSettings();
    }
    termios after;
    ASSERT_EQ(0, tcgetattr(peer.slave(), &after));
    EXPECT_EQ(own.c_lflag, after.c_lflag);
    EXPECT_EQ(B9600, cfgetospeed(&after));
    transport.Close();
  }
}

// A real device is left alone for its settle: what it sends meanwhile is
// stale, and one that went away meanwhile is not taken.
TEST_F(TermiosSerialTransportTest, SettlesDiscardsWhatCameMeanwhileAndSeesADeviceGo) {
  transport.Close();
  const fs::path folder = MakeScratchFolder("orlix-serial");
  ASSERT_FALSE(folder.empty());
  const fs::path link = folder / "ttyACM0";
  fs::create_symlink(peer.slavePath(), link);
  constexpr uint32_t SETTLE_MS = 400;

  TermiosSerialTransport settled(link.string(), SETTLE_MS);
  const Clock::time_point start = Clock::now();
  std::thread device([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(SETTLE_MS / 2));
    peer.Send(PatternBytes(100, 7));
  });
  ASSERT_TRUE(settled.Open()) << settled.problem().text;
  device.join();
  EXPECT_GE(MillisecondsSince(start), SETTLE_MS);
  const std::vector<uint8_t> fresh = PatternBytes(50, 8);
  ASSERT_TRUE(peer.Send(fresh));
  std::vector<uint8_t> got;
  ASSERT_TRUE(ReadExactly(settled, got, fresh.size()));
  EXPECT_EQ(fresh, got);
  settled.Close();

  // Another device takes the name while this one settles.
  PseudoTerminal other;
  ASSERT_TRUE(other.ok());
  std::thread replug([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(SETTLE_MS / 2));
    fs::remove(link);
    fs::create_symlink(other.slavePath(), link);
  });
  EXPECT_FALSE(settled.Open());
  replug.join();
  EXPECT_EQ(PortProblemKind::NOT_THERE_YET, settled.problem().kind);
  EXPECT_EQ(link.string() + ": went away while it settled", settled.problem().text);
  uint32_t received = 0;
  EXPECT_FALSE(settled.Read(got.data(), 1, received));
  EXPECT_TRUE(transport.Open());

  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

}  // namespace
