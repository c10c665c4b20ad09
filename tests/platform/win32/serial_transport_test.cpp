// SerialTransport against real serial devices of the Wine prefix:
// pseudo-terminals that tools/pty-peer presents as \\.\WCEUSBSH0NN and whose
// far side it plays on our command.
#include "platform/win32/serial_transport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <winsock2.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/win32/pty_peer_client.h"
#include "tests/platform/win32/stopwatch.h"

namespace {

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) {
    seed = seed * 1103515245u + 12345u;
    bytes[i] = static_cast<uint8_t>(seed >> 16);
  }
  return bytes;
}

// The transport's limits: the total time-out of an idle read, and how long
// the device may take no byte before a write fails.
constexpr double READ_TOTAL_MS = 50;
constexpr double WRITE_STALL_MS = 15000;

static_assert(sizeof(DCB) == 28, "DCB of a 32-bit process");
// The flag word lies between BaudRate and wReserved.
constexpr size_t FLAG_WORD_OFFSET = offsetof(DCB, BaudRate) + sizeof(DWORD);
static_assert(offsetof(DCB, wReserved) == FLAG_WORD_OFFSET + 4, "one flag word");

uint32_t FlagWord(const DCB& dcb) {
  uint32_t flags;
  memcpy(&flags, reinterpret_cast<const uint8_t*>(&dcb) + FLAG_WORD_OFFSET, sizeof(flags));
  return flags;
}

TEST(SerialLinkSettings, FlagWordIsMaskedThenSetAndOtherMembersKept) {
  const uint32_t starts[] = {0x00000000, 0xFFFFFFFF, 0x00002020, 0x00004C4C};
  for (uint32_t start : starts) {
    SCOPED_TRACE(start);
    DCB dcb;
    memset(&dcb, 0xA5, sizeof(dcb));
    memcpy(reinterpret_cast<uint8_t*>(&dcb) + FLAG_WORD_OFFSET, &start, sizeof(start));
    const DCB before = dcb;
    ApplyLinkSettings(dcb);
    EXPECT_EQ((start & 0xFFFFDFDFu) | 0x1013u, FlagWord(dcb));
    EXPECT_EQ(115200u, dcb.BaudRate);
    EXPECT_EQ(8, dcb.ByteSize);
    EXPECT_EQ(NOPARITY, dcb.Parity);
    EXPECT_EQ(ONESTOPBIT, dcb.StopBits);
    EXPECT_EQ(0x11, dcb.XonChar);
    EXPECT_EQ(0x13, dcb.XoffChar);
    EXPECT_EQ(100, dcb.XonLim);
    EXPECT_EQ(100, dcb.XoffLim);
    EXPECT_EQ(before.DCBlength, dcb.DCBlength);
    EXPECT_EQ(before.wReserved, dcb.wReserved);
    EXPECT_EQ(before.ErrorChar, dcb.ErrorChar);
    EXPECT_EQ(before.EofChar, dcb.EofChar);
    EXPECT_EQ(before.EvtChar, dcb.EvtChar);
    EXPECT_EQ(before.wReserved1, dcb.wReserved1);
  }
}

class SerialTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error = peer.Connect();
    ASSERT_EQ("", error);
  }
  void TearDown() override {
    transport.Close();
    peer.Command("reset");
  }

  // What the transport reads until count bytes arrived or a read fails; each
  // read ends within about 50 ms, so max reads bound the wait.
  std::vector<uint8_t> ReadUntil(size_t count, int maxReads = 200) {
    std::vector<uint8_t> bytes;
    uint8_t buffer[8192];
    for (int i = 0; i < maxReads && bytes.size() < count; ++i) {
      uint32_t received = 0;
      if (!transport.Read(buffer, sizeof(buffer), received)) break;
      bytes.insert(bytes.end(), buffer, buffer + received);
    }
    return bytes;
  }

  // Opens device 0 as the only one present.
  void OpenDeviceZero() {
    ASSERT_TRUE(peer.Add(0));
    ASSERT_TRUE(transport.Open());
  }

  PtyPeer peer;
  SerialTransport transport;
};

TEST_F(SerialTransportTest, FindsAndOpensTheLowestPresentNumber) {
  const struct {
    const char* name;
    std::vector<int> present;
    int opened;  // -1: none
  } cases[] = {
      {"only 31", {31}, 31},
      {"7 and 3", {7, 3}, 3},
      {"none", {}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(peer.Accepts("reset"));
    for (int number : c.present) ASSERT_TRUE(peer.Add(number));
    EXPECT_EQ(c.opened >= 0, FindSerialPort());
    bool opened = transport.Open();
    EXPECT_EQ(c.opened >= 0, opened);
    if (!opened) {
      EXPECT_EQ(INVALID_HANDLE_VALUE, transport.portHandle);
      continue;
    }
    // The byte arrives at the expected device only.
    EXPECT_TRUE(transport.Write(reinterpret_cast<const uint8_t*>("?"), 1));
    EXPECT_EQ(Bytes("?"), peer.Receive(c.opened, 1, 5000));
    for (int number : c.present) {
      if (number != c.opened) {
        EXPECT_TRUE(peer.Receive(number, 1, 300).empty()) << number;
      }
    }
    transport.Close();
  }
}

TEST_F(SerialTransportTest, DeviceGoneBetweenProbeAndOpenFailsUntilItIsBack) {
  ASSERT_TRUE(peer.Add(5));
  EXPECT_TRUE(FindSerialPort());
  ASSERT_TRUE(peer.Remove(5));
  EXPECT_FALSE(transport.Open());
  EXPECT_EQ(INVALID_HANDLE_VALUE, transport.portHandle);
  ASSERT_TRUE(peer.Add(5));
  ASSERT_TRUE(transport.Open());
  EXPECT_TRUE(transport.Write(reinterpret_cast<const uint8_t*>("!"), 1));
  EXPECT_EQ(Bytes("!"), peer.Receive(5, 1, 5000));
}

// An idle read waits its total time-out out: at once would make the reader
// spin, much longer would delay every answer's check.
TEST_F(SerialTransportTest, IdleReadEndsWithNoBytesAfterItsTotalTimeOut) {
  OpenDeviceZero();
  const int reads = 3;
  double total = 0;
  for (int i = 0; i < reads; ++i) {
    uint8_t buffer[8192];
    uint32_t received = 12345;
    Stopwatch stopwatch;
    EXPECT_TRUE(transport.Read(buffer, sizeof(buffer), received));
    double elapsed = stopwatch.Milliseconds();
    EXPECT_EQ(0u, received);
    printf("idle read ended after %.1f ms\n", elapsed);
    EXPECT_GE(elapsed, READ_TOTAL_MS - 20);
    total += elapsed;
  }
  EXPECT_LE(total / reads, READ_TOTAL_MS + 150);
}

TEST_F(SerialTransportTest, OneByteWritesAndAnAnswerArriveInOrder) {
  OpenDeviceZero();
  for (char c : std::string("STR!"))
    EXPECT_TRUE(transport.Write(reinterpret_cast<const uint8_t*>(&c), 1));
  EXPECT_EQ(Bytes("STR!"), peer.Receive(0, 4, 5000));
  ASSERT_TRUE(peer.Send(0, Bytes("RDY!")));
  EXPECT_EQ(Bytes("RDY!"), ReadUntil(4));
}

TEST_F(SerialTransportTest, FullSizeBlocksArriveWholeBothWays) {
  OpenDeviceZero();
  std::vector<uint8_t> all;
  for (uint32_t block = 0; block < 4; ++block) {
    std::vector<uint8_t> bytes = Pattern(8192, block + 1);
    EXPECT_TRUE(transport.Write(bytes.data(), static_cast<uint32_t>(bytes.size())));
    all.insert(all.end(), bytes.begin(), bytes.end());
  }
  EXPECT_EQ(all, peer.Receive(0, all.size(), 10000));
  std::vector<uint8_t> answer = Pattern(8192, 99);
  ASSERT_TRUE(peer.Send(0, answer));
  EXPECT_EQ(answer, ReadUntil(answer.size()));
}

TEST_F(SerialTransportTest, OpenSets115200EightBitsNoParityOneStopBit) {
  ASSERT_TRUE(peer.Add(0));
  // A Linux pseudo-terminal always has 8 data bits and no parity; the speed
  // and the stop bits show the change.
  ASSERT_EQ("9600 8 N 2", peer.Settings(0)) << "the peer's own start settings";
  ASSERT_TRUE(transport.Open());
  EXPECT_EQ("115200 8 N 1", peer.Settings(0));
}

TEST_F(SerialTransportTest, SetLineStateIsRefusedAndChangesNothing) {
  OpenDeviceZero();
  for (uint16_t state : {0, 1, 2, 3, 0xFFFF}) EXPECT_FALSE(transport.SetLineState(state)) << state;
  EXPECT_EQ("115200 8 N 1", peer.Settings(0));
  EXPECT_TRUE(transport.Write(reinterpret_cast<const uint8_t*>("x"), 1));
  EXPECT_EQ(Bytes("x"), peer.Receive(0, 1, 5000));
}

// While the far side takes nothing the system ends writes early; the rest
// still goes out once it reads again.
TEST_F(SerialTransportTest, WriteGoesOnUntilEveryByteIsOut) {
  OpenDeviceZero();
  ASSERT_TRUE(peer.Accepts("pause 0 on"));
  std::vector<uint8_t> bytes = Pattern(256 * 1024, 7);
  bool written = false;
  std::thread writer(
      [&] { written = transport.Write(bytes.data(), static_cast<uint32_t>(bytes.size())); });
  Sleep(1000);
  EXPECT_TRUE(peer.Accepts("pause 0 off"));
  std::vector<uint8_t> arrived = peer.Receive(0, bytes.size(), 20000);
  writer.join();
  EXPECT_TRUE(written);
  EXPECT_EQ(bytes.size(), arrived.size());
  EXPECT_TRUE(bytes == arrived) << "bytes lost or out of order";
}

// The cancellation of the stalled write is confirmed at once on a
// pseudo-terminal, so the write record stays in use.
TEST_F(SerialTransportTest, WriteFailsOnceTheDeviceTakesNothingFor15Seconds) {
  OpenDeviceZero();
  OVERLAPPED* record = transport.writeRecord;
  ASSERT_TRUE(peer.Accepts("pause 0 on"));
  std::vector<uint8_t> bytes = Pattern(1024 * 1024, 3);
  Stopwatch stopwatch;
  EXPECT_FALSE(transport.Write(bytes.data(), static_cast<uint32_t>(bytes.size())));
  double elapsed = stopwatch.Milliseconds();
  printf("write gave up after %.0f ms\n", elapsed);
  EXPECT_GE(elapsed, WRITE_STALL_MS - 500);
  EXPECT_LE(elapsed, WRITE_STALL_MS + 5000);
  EXPECT_EQ(record, transport.writeRecord);
}

TEST_F(SerialTransportTest, ReadAndWriteFailOnceTheDeviceIsGone) {
  OpenDeviceZero();
  ASSERT_TRUE(peer.Remove(0));
  uint8_t buffer[8192];
  uint32_t received = 0;
  EXPECT_FALSE(transport.Read(buffer, sizeof(buffer), received));
  // The system's words, and that the device went away.
  const std::string words = transport.ProblemText();
  EXPECT_EQ(0u, words.find("the phone's serial device went away: ")) << words;
  EXPECT_NE(std::string::npos, words.find("(error ")) << words;
  EXPECT_FALSE(transport.Write(buffer, 4));
}

// A cancel from another thread ends reads until the next Open, and is no
// problem of the device.
TEST_F(SerialTransportTest, CancelEndsReadsUntilTheNextOpen) {
  OpenDeviceZero();
  uint8_t buffer[8192];
  uint32_t received = 0;
  EXPECT_TRUE(transport.Read(buffer, sizeof(buffer), received));
  transport.Cancel();
  Stopwatch stopwatch;
  EXPECT_FALSE(transport.Read(buffer, sizeof(buffer), received));
  EXPECT_FALSE(transport.Write(buffer, 4));
  EXPECT_LE(stopwatch.Milliseconds(), 1000);
  EXPECT_EQ("", transport.ProblemText());
  transport.Close();
  ASSERT_TRUE(transport.Open());
  EXPECT_TRUE(transport.Read(buffer, sizeof(buffer), received));
}

// Not a limit, a figure: how long a 4-byte answer takes to come back.
TEST_F(SerialTransportTest, FourByteAnswerRoundTrip) {
  OpenDeviceZero();
  ASSERT_TRUE(peer.Accepts("echo 0 on"));
  const int rounds = 100;
  double total = 0, longest = 0;
  for (int round = 0; round < rounds; ++round) {
    std::vector<uint8_t> question = Pattern(4, round);
    Stopwatch stopwatch;
    ASSERT_TRUE(transport.Write(question.data(), 4));
    ASSERT_EQ(question, ReadUntil(4));
    double elapsed = stopwatch.Milliseconds();
    total += elapsed;
    if (elapsed > longest) longest = elapsed;
  }
  printf("4-byte answer over %d rounds: average %.2f ms, longest %.2f ms\n", rounds, total / rounds,
         longest);
}

}  // namespace
