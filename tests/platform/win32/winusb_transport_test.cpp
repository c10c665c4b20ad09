// WinUsbTransport against the stand-in winusb.dll, loaded from system32 as the
// transport loads it, and against device interfaces registered in the prefix
// (tools/winusb-standin/register-devices.sh, two devices).
#include "platform/win32/winusb_transport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <setupapi.h>
#include <windows.h>
#include <winsock2.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/win32/import_patch.h"
#include "tests/platform/win32/stopwatch.h"
#include "tools/winusb-standin/standin_control.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// The eight setup bytes are request type, request, then value, index and length, each low byte
// first. So 02 00 is the value 2, and 03 00 in the next line is the value 3 that tests pass to
// SetLineState.
const char LINE_STATE_RTS[] = "ControlTransfer 21 22 02 00 00 00 00 00 buffer=null length=0";
const char LINE_STATE_DTR_RTS[] = "ControlTransfer 21 22 03 00 00 00 00 00 buffer=null length=0";
// The status an OVERLAPPED holds in Internal while its transfer is still running.
constexpr LONG NTSTATUS_PENDING = 0x103;
// The transports' limits: a control transfer, a write piece, and the wait for
// a cancelled transfer to report its end.
constexpr double CONTROL_LIMIT_MS = 5000;
constexpr double WRITE_PIECE_LIMIT_MS = 15000;
// Comes on top of the transfer's own limit when the end is never reported: a write piece then
// takes 15000 + 1000 = 16000 ms.
constexpr double CANCEL_WAIT_MS = 1000;
// What a limit may fall short by (timer granularity), and what a loaded
// machine may add to it.
constexpr double EARLY_MS = 500;
// Together with EARLY_MS this gives the accepted window: a stalled control transfer may end after
// 5000 - 500 = 4500 ms up to 5000 + 4000 = 9000 ms.
constexpr double LATE_MS = 4000;

// A missing export gives null, and the casts keep it null, which Load relies on for its final
// check.
template <typename Fn>
Fn Lookup(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The scripting side of the stand-in DLL.
struct StandIn {
  // Windows keeps one copy of a loaded module in a process, so the rules set through these
  // pointers act on the DLL the transport calls. A winusb.dll that lacks one of the nine exports
  // makes this false, which tells the system's real DLL from the scripted one.
  bool Load() {
    HMODULE module = LoadLibraryExW(L"winusb.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module) return false;
    reset = Lookup<StandInResetFn>(module, "StandIn_Reset");
    setPipes = Lookup<StandInSetPipesFn>(module, "StandIn_SetPipes");
    setRule = Lookup<StandInSetRuleFn>(module, "StandIn_SetRule");
    queueReadData = Lookup<StandInQueueReadDataFn>(module, "StandIn_QueueReadData");
    getLog = Lookup<StandInGetLogFn>(module, "StandIn_GetLog");
    getWritten = Lookup<StandInGetWrittenFn>(module, "StandIn_GetWritten");
    lastDeviceHandle = Lookup<StandInLastDeviceHandleFn>(module, "StandIn_LastDeviceHandle");
    getCall = Lookup<StandInGetCallFn>(module, "StandIn_GetCall");
    completeHeld = Lookup<StandInCompleteHeldFn>(module, "StandIn_CompleteHeld");
    return reset && setPipes && setRule && queueReadData && getLog && getWritten &&
           lastDeviceHandle && getCall && completeHeld;
  }

  // Calls are numbered from 1, so this asks for 1, 2, 3 and so on until one does not exist. After
  // three calls the fourth question fails and the result is 3; without a call it is 0.
  uint32_t CallCount(const char* function) const {
    uint32_t count = 0;
    while (getCall(function, count + 1, nullptr, nullptr)) ++count;
    return count;
  }

  std::vector<std::string> Log() const {
    // The first call only asks for the size, which includes the closing NUL that pop_back removes.
    // Even an empty log has to report a size of 1, as pop_back needs a character.
    std::string text(getLog(nullptr, 0), '\0');
    getLog(&text[0], static_cast<uint32_t>(text.size()));
    text.pop_back();
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
  }

  // The bytes of all writes add up here, so a test notes the size before its own write and
  // compares only what follows.
  std::vector<uint8_t> Written() const {
    std::vector<uint8_t> bytes(getWritten(nullptr, 0));
    getWritten(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return bytes;
  }

  StandInResetFn reset = nullptr;
  StandInSetPipesFn setPipes = nullptr;
  StandInSetRuleFn setRule = nullptr;
  StandInQueueReadDataFn queueReadData = nullptr;
  StandInGetLogFn getLog = nullptr;
  StandInGetWrittenFn getWritten = nullptr;
  StandInLastDeviceHandleFn lastDeviceHandle = nullptr;
  StandInGetCallFn getCall = nullptr;
  StandInCompleteHeldFn completeHeld = nullptr;
};

// GetHandleInformation fails for a closed handle. Windows may give the same value to a new handle,
// so this must be asked before anything else is opened.
bool HandleOpen(HANDLE handle) {
  DWORD flags = 0;
  return GetHandleInformation(handle, &flags) != FALSE;
}

// Another thread may be changing the status, so it is read atomically: exchanging 0 for 0 never
// changes the value and returns the current one. The const_cast is there only because the function
// wants a writable pointer.
LONG StatusOf(const OVERLAPPED* overlapped) {
  return InterlockedCompareExchange(
      reinterpret_cast<volatile LONG*>(const_cast<ULONG_PTR*>(&overlapped->Internal)), 0, 0);
}

// Bit 7 of the id gives the direction: 0x81 is an IN pipe, 0x01 an OUT pipe. The polling interval
// stays 0.
WINUSB_PIPE_INFORMATION Pipe(USBD_PIPE_TYPE type, UCHAR id, USHORT maxPacket) {
  return {type, id, maxPacket, 0};
}

// A start beyond the end gives an empty list, so missing calls show up as a failed match and not
// as an invalid iterator.
std::vector<std::string> From(const std::vector<std::string>& lines, size_t first) {
  return first < lines.size() ? std::vector<std::string>(lines.begin() + first, lines.end())
                              : std::vector<std::string>();
}

class WinUsbTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT in SetUp skips the test body, which would otherwise call null pointers.
    ASSERT_TRUE(standIn.Load()) << "system32\\winusb.dll is not the stand-in (wine fixture?)";
    // The DLL stays loaded from one test to the next, and its log and rules with it.
    standIn.reset();
  }
  // Runs after a failed ASSERT as well, when the transport may still be open. Several tests have
  // closed it themselves by then, so a second Close must do no harm.
  void TearDown() override { transport.Close(); }

  void SetPipes(const std::vector<WINUSB_PIPE_INFORMATION>& pipes) {
    standIn.setPipes(pipes.data(), static_cast<uint32_t>(pipes.size()));
  }

  // Nothing of a failed attempt is still held.
  void ExpectReleased(HANDLE device) {
    // The transport has forgotten its device handle by now, so the caller passes the value that
    // the DLL saw.
    EXPECT_EQ(INVALID_HANDLE_VALUE, transport.deviceHandle);
    EXPECT_EQ(nullptr, transport.interfaceHandle);
    EXPECT_EQ(nullptr, transport.readRecord);
    EXPECT_EQ(nullptr, transport.writeRecord);
    EXPECT_EQ(nullptr, transport.controlRecord);
    EXPECT_FALSE(HandleOpen(device)) << "device handle still open";
  }

  StandIn standIn;
  WinUsbTransport transport;
};

TEST_F(WinUsbTransportTest, OpenDiscoversPipesThenSetsRtsThenDtrAndRts) {
  ASSERT_TRUE(transport.Open());
  // Six lines for an interface with two pipes: two before the pipes, one for each pipe, two
  // control transfers. Later tests skip 4 plus the number of pipes to reach the calls made after
  // Open.
  EXPECT_THAT(standIn.Log(),
              ElementsAre("Initialize", "QueryInterfaceSettings alt=0", "QueryPipe alt=0 index=0",
                          "QueryPipe alt=0 index=1", LINE_STATE_RTS, LINE_STATE_DTR_RTS));
  EXPECT_NE(nullptr, transport.readRecord);
  EXPECT_NE(nullptr, transport.writeRecord);
  EXPECT_NE(nullptr, transport.controlRecord);
}

TEST_F(WinUsbTransportTest, ClosedTransportRefusesEveryTransfer) {
  uint8_t buffer[8192] = {};
  uint32_t received = 0;
  // The order matters: "never opened" holds only while no Open has been tried on this transport.
  for (bool afterFailedOpen : {false, true}) {
    SCOPED_TRACE(afterFailedOpen ? "after a failed Open" : "never opened");
    if (afterFailedOpen) {
      standIn.setRule("QueryInterfaceSettings", 1, STANDIN_FAIL);
      ASSERT_FALSE(transport.Open());
    }
    // Comparing log sizes shows that the refusal came from the transport itself; a failing call in
    // the DLL would also return false but add a line.
    size_t before = standIn.Log().size();
    EXPECT_FALSE(transport.SetLineState(3));
    EXPECT_FALSE(transport.Read(buffer, sizeof(buffer), received));
    EXPECT_FALSE(transport.Write(buffer, sizeof(buffer)));
    EXPECT_EQ(before, standIn.Log().size()) << "a call reached the DLL";
  }
}

// The expected pipe values default to 0 so that cases which must not open can leave them out.
struct PipeCase {
  const char* name;
  std::vector<WINUSB_PIPE_INFORMATION> pipes;
  bool opens;
  UCHAR inPipe = 0;
  uint32_t inMaxPacket = 0;
  UCHAR outPipe = 0;
  uint32_t outMaxPacket = 0;
};

TEST_F(WinUsbTransportTest, PipeDiscoveryTakesTheLastBulkPipeOfEachDirection) {
  // In the first case 0x82 comes after 0x81 and replaces it, packet size included, so 64 is
  // expected and not 512. The interrupt pipe 0x83 between them must be passed over although it is
  // an IN pipe.
  const PipeCase cases[] = {
      {"two bulk IN and an interrupt pipe",
       {Pipe(UsbdPipeTypeBulk, 0x81, 512), Pipe(UsbdPipeTypeInterrupt, 0x83, 16),
        Pipe(UsbdPipeTypeBulk, 0x82, 64), Pipe(UsbdPipeTypeBulk, 0x02, 64)},
       true,
       0x82,
       64,
       0x02,
       64},
      {"two bulk OUT, the IN pipe last",
       {Pipe(UsbdPipeTypeBulk, 0x01, 512), Pipe(UsbdPipeTypeBulk, 0x03, 64),
        Pipe(UsbdPipeTypeIsochronous, 0x85, 1024), Pipe(UsbdPipeTypeBulk, 0x84, 512)},
       true,
       0x84,
       512,
       0x03,
       64},
      {"no bulk OUT pipe",
       {Pipe(UsbdPipeTypeBulk, 0x81, 512), Pipe(UsbdPipeTypeInterrupt, 0x02, 64)},
       false},
      {"no bulk IN pipe",
       {Pipe(UsbdPipeTypeInterrupt, 0x81, 64), Pipe(UsbdPipeTypeBulk, 0x01, 512)},
       false},
      {"a bulk OUT pipe without packet size",
       {Pipe(UsbdPipeTypeBulk, 0x81, 512), Pipe(UsbdPipeTypeBulk, 0x01, 0)},
       false},
      {"no pipes at all", {}, false},
  };
  for (const PipeCase& c : cases) {
    SCOPED_TRACE(c.name);
    standIn.reset();
    SetPipes(c.pipes);
    if (!c.opens) {
      EXPECT_FALSE(transport.Open());
      std::vector<std::string> log = standIn.Log();
      // Skips Initialize, the settings query and one line for each pipe. Only the release may
      // follow, so no control transfer was sent, and "device=open" shows that the interface was
      // freed before the device handle was closed.
      EXPECT_THAT(From(log, 2 + c.pipes.size()), ElementsAre("Free device=open"));
      ExpectReleased(standIn.lastDeviceHandle());
      continue;
    }
    ASSERT_TRUE(transport.Open());
    EXPECT_EQ(c.inPipe, transport.inPipeId);
    EXPECT_EQ(c.inMaxPacket, transport.inMaxPacket);
    EXPECT_EQ(c.outPipe, transport.outPipeId);
    EXPECT_EQ(c.outMaxPacket, transport.outMaxPacket);
    // Both directions use the pipes found.
    const uint8_t answer[] = {'R', 'D', 'Y', '!'};
    // Queued before the Read, which would otherwise find nothing to return.
    standIn.queueReadData(answer, sizeof(answer));
    uint8_t buffer[8192];
    uint32_t received = 0;
    EXPECT_TRUE(transport.Read(buffer, sizeof(buffer), received));
    EXPECT_TRUE(transport.Write(answer, 1));
    char readLine[64], writeLine[64];
    snprintf(readLine, sizeof(readLine), "ReadPipe pipe=%02X length=8192", c.inPipe);
    snprintf(writeLine, sizeof(writeLine), "WritePipe pipe=%02X length=1", c.outPipe);
    // With the four pipes of the first case the first 4 + 4 = 8 lines belong to Open.
    EXPECT_THAT(From(standIn.Log(), 4 + c.pipes.size()), ElementsAre(readLine, writeLine));
    transport.Close();
  }
}

TEST_F(WinUsbTransportTest, ReadMustAskForMoreThanOnePacket) {
  const struct {
    uint32_t length;
    bool accepted;
  } cases[] = {{0, false}, {511, false}, {512, false}, {513, true}, {8192, true}};
  ASSERT_TRUE(transport.Open());
  ASSERT_EQ(512u, transport.inMaxPacket);
  const uint8_t answer[] = {'D', 'I', 'D', '!', 1, 0, 0, 0};
  // The IN packet size is 512, so 512 is the largest length refused and 513 the smallest accepted.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    size_t before = standIn.Log().size();
    // Queued for the refused lengths too, so that a read started by mistake would deliver data and
    // be noticed at once.
    standIn.queueReadData(answer, sizeof(answer));
    // The extra byte gives a valid pointer even for length 0.
    std::vector<uint8_t> buffer(c.length + 1, 0xEE);
    uint32_t received = 12345;
    EXPECT_EQ(c.accepted, transport.Read(buffer.data(), c.length, received));
    std::vector<std::string> calls = From(standIn.Log(), before);
    if (!c.accepted) {
      EXPECT_TRUE(calls.empty()) << "a transfer was started";
      // A refused Read leaves the caller's count as it was.
      EXPECT_EQ(12345u, received);
      // Drops the answer that no read took, or the next accepted read would find it in front of
      // its own. The log restarts as well, which is why before is taken anew in each pass.
      standIn.reset();
      continue;
    }
    EXPECT_THAT(calls, ElementsAre("ReadPipe pipe=81 length=" + std::to_string(c.length)));
    ASSERT_EQ(sizeof(answer), received);
    EXPECT_TRUE(std::equal(answer, answer + sizeof(answer), buffer.begin()));
  }
}

TEST_F(WinUsbTransportTest, WriteSendsOnePacketPerTransferInOrder) {
  const struct {
    uint32_t length;
    std::vector<uint32_t> transfers;
  } cases[] = {
      {0, {}},
      {1, {1}},
      {100, {64, 36}},
      {8192, std::vector<uint32_t>(128, 64)},
  };
  // With 64-byte OUT packets 100 bytes go out as 64 + 36, and 8192 bytes as 128 full packets.
  // Length 0 succeeds without a transfer.
  SetPipes({Pipe(UsbdPipeTypeBulk, 0x81, 512), Pipe(UsbdPipeTypeBulk, 0x01, 64)});
  ASSERT_TRUE(transport.Open());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    size_t logBefore = standIn.Log().size();
    size_t writtenBefore = standIn.Written().size();
    std::vector<uint8_t> data(c.length);
    // i * 7 alone repeats every 256 bytes; i / 256 raises each such stretch by one. Byte 0 is 0
    // and byte 256 is 1, so pieces swapped over that distance are noticed too.
    for (uint32_t i = 0; i < c.length; ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 256);
    EXPECT_TRUE(transport.Write(data.data(), c.length));
    std::vector<std::string> expected;
    for (uint32_t length : c.transfers)
      expected.push_back("WritePipe pipe=01 length=" + std::to_string(length));
    EXPECT_THAT(From(standIn.Log(), logBefore), ElementsAreArray(expected));
    std::vector<uint8_t> written = standIn.Written();
    EXPECT_EQ(data, std::vector<uint8_t>(written.begin() + writtenBefore, written.end()));
  }
}

// The action applies to the call of function with the number occurrence, counted from 1.
struct FailureCase {
  const char* function;
  uint32_t occurrence;
  uint32_t action;
  std::vector<std::string> logTail;  // from the failing call on
};

// Each failing step of Open leaves nothing behind, in the order of Close, and
// the next attempt starts afresh and succeeds.
TEST_F(WinUsbTransportTest, FailedOpenReleasesEverythingAndTheNextOpenSucceeds) {
  // A failed Initialize yields no interface, so no Free follows it; in every later case one must.
  // C0000120 is the status of a cancelled request, and its line has to come before the Free.
  const FailureCase cases[] = {
      {"Initialize", 1, STANDIN_FAIL, {"Initialize"}},
      {"QueryInterfaceSettings",
       1,
       STANDIN_FAIL,
       {"QueryInterfaceSettings alt=0", "Free device=open"}},
      {"QueryPipe", 2, STANDIN_FAIL, {"QueryPipe alt=0 index=1", "Free device=open"}},
      {"ControlTransfer", 1, STANDIN_FAIL, {LINE_STATE_RTS, "Free device=open"}},
      // The phone never answers the second request: after 5000 ms it is
      // cancelled, and only then is the interface freed.
      {"ControlTransfer",
       2,
       STANDIN_STALL,
       {LINE_STATE_DTR_RTS, "stalled ControlTransfer status=C0000120", "Free device=open"}},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(std::string(c.function) + " #" + std::to_string(c.occurrence));
    standIn.reset();
    standIn.setRule(c.function, c.occurrence, c.action);
    Stopwatch stopwatch;
    EXPECT_FALSE(transport.Open());
    // Only the stalled case has to wait for a limit, so only its time is checked.
    if (c.action == STANDIN_STALL) {
      double elapsed = stopwatch.Milliseconds();
      printf("Open gave up on the stalled control transfer after %.0f ms\n", elapsed);
      EXPECT_GE(elapsed, CONTROL_LIMIT_MS - EARLY_MS);
      EXPECT_LE(elapsed, CONTROL_LIMIT_MS + LATE_MS);
    }
    std::vector<std::string> log = standIn.Log();
    // Looks for the failing call's own line. If it is missing, first ends at log.size(), From
    // returns nothing and the match fails with the whole log printed.
    size_t first = 0;
    while (first < log.size() && log[first] != c.logTail[0]) ++first;
    EXPECT_THAT(From(log, first), ElementsAreArray(c.logTail))
        << "whole log: " << ::testing::PrintToString(log);
    ExpectReleased(standIn.lastDeviceHandle());

    // Clears the rule's effects and the log, so the same transport object gets a normal device for
    // its second attempt.
    standIn.reset();
    EXPECT_TRUE(transport.Open());
    transport.Close();
  }
}

// A write piece that the device never finishes is given up after 15 s and
// cancelled before anything else happens to its OVERLAPPED; confirmed, the
// cancellation leaves the record in use.
TEST_F(WinUsbTransportTest, StalledWritePieceFailsAndIsCancelled) {
  SetPipes({Pipe(UsbdPipeTypeBulk, 0x81, 512), Pipe(UsbdPipeTypeBulk, 0x01, 64)});
  ASSERT_TRUE(transport.Open());
  OVERLAPPED* record = transport.writeRecord;
  // 200 bytes would go out as 64, 64, 64 and 8. The second piece stalls, so exactly two WritePipe
  // lines may appear below: Write must not go on to the third.
  standIn.setRule("WritePipe", 2, STANDIN_STALL);
  uint8_t data[200] = {};
  Stopwatch stopwatch;
  EXPECT_FALSE(transport.Write(data, sizeof(data)));
  double elapsed = stopwatch.Milliseconds();
  printf("Write gave up after %.0f ms\n", elapsed);
  EXPECT_GE(elapsed, WRITE_PIECE_LIMIT_MS - EARLY_MS);
  EXPECT_LE(elapsed, WRITE_PIECE_LIMIT_MS + LATE_MS);
  EXPECT_EQ(record, transport.writeRecord);
  // Closed before the log is read, so that the order of the cancelled transfer's end and the Free
  // can be checked.
  transport.Close();
  EXPECT_THAT(From(standIn.Log(), 6),
              ElementsAre("WritePipe pipe=01 length=64", "WritePipe pipe=01 length=64",
                          "stalled WritePipe status=C0000120", "Free device=open"));
}

// A call of the transport on a thread of its own, for a transfer that the test
// keeps pending; ending it cancels every transfer on the device.
class CallInBackground {
 public:
  CallInBackground(WinUsbTransport& transport, bool (*call)(WinUsbTransport&))
      : transport_(transport), thread_([this, call] {
          // result_ can be a plain bool because End reads it only after the join; done_ is asked
          // while the thread runs and has to be atomic.
          result_ = call(transport_);
          done_ = true;
        }) {}
  // An ASSERT may leave the test's block early, and destroying a std::thread that was not joined
  // ends the whole process.
  ~CallInBackground() { End(); }
  bool done() const { return done_; }
  // Cancels what is still pending and returns the call's result.
  bool End() {
    // A second End, such as the destructor's after the test's own, finds the thread already joined
    // and just returns the stored result.
    if (thread_.joinable()) {
      // The null OVERLAPPED selects every transfer on the handle, and CancelIoEx also reaches
      // those that another thread started. Without it the join would last until the transport's
      // own limit.
      CancelIoEx(transport_.deviceHandle, nullptr);
      thread_.join();
    }
    return result_;
  }

 private:
  WinUsbTransport& transport_;
  std::atomic<bool> done_{false};
  bool result_ = false;
  // Must stay the last member: members are initialised in the order of declaration, and the thread
  // uses the others as soon as it starts.
  std::thread thread_;
};

// Written whole this makes four pieces with 64-byte packets; its first 10 bytes fit into one.
const uint8_t SOME_BYTES[200] = {1, 2, 3, 4, 5, 6, 7, 8};

// A transfer whose cancellation the system never confirms: the call gives up
// within its limits, the transfer's OVERLAPPED and event stay the system's for
// good, and everything after it, a new Open included, uses others, so that the
// transfer's late end changes nothing the transport uses.
TEST_F(WinUsbTransportTest, UnconfirmedCancellationLeavesItsRecordAndLaterTransfersUseNewOnes) {
  const struct {
    const char* function;
    // Open's DTR and RTS request, or the second piece of a write.
    bool duringOpen;
    double limitMs;
    // Starts a single transfer of the kind under test, which the test can then keep pending.
    bool (*sameKind)(WinUsbTransport&);
  } cases[] = {
      {"ControlTransfer", true, CONTROL_LIMIT_MS,
       [](WinUsbTransport& t) { return t.SetLineState(3); }},
      {"WritePipe", false, WRITE_PIECE_LIMIT_MS,
       [](WinUsbTransport& t) { return t.Write(SOME_BYTES, 10); }},
  };
  const char* const kinds[] = {"ControlTransfer", "WritePipe", "ReadPipe"};
  // Larger than any transfer made here (the largest asks for 8192 bytes), so finding it in an
  // OVERLAPPED proves that the late end wrote there.
  constexpr ULONG LATE_COUNT = 0x5A5A;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function);
    standIn.reset();
    SetPipes({Pipe(UsbdPipeTypeBulk, 0x81, 512), Pipe(UsbdPipeTypeBulk, 0x01, 64)});
    // In the control case the held transfer is part of Open itself, so the transport must still be
    // closed.
    if (!c.duringOpen) {
      ASSERT_TRUE(transport.Open());
    }
    // STANDIN_HOLD keeps the transfer pending even after it is cancelled, whereas STANDIN_STALL
    // lets the cancellation end it.
    standIn.setRule(c.function, 2, STANDIN_HOLD);
    Stopwatch stopwatch;
    EXPECT_FALSE(c.duringOpen ? transport.Open() : transport.Write(SOME_BYTES, sizeof(SOME_BYTES)));
    double elapsed = stopwatch.Milliseconds();
    printf("%s: gave up after %.0f ms\n", c.function, elapsed);
    // The wait for the cancellation adds to the limit: 5500 to 10000 ms for the control transfer,
    // 15500 to 20000 ms for the write.
    EXPECT_GE(elapsed, c.limitMs + CANCEL_WAIT_MS - EARLY_MS);
    EXPECT_LE(elapsed, c.limitMs + CANCEL_WAIT_MS + LATE_MS);
    OVERLAPPED* held = nullptr;
    HANDLE heldEvent = nullptr;
    ASSERT_TRUE(standIn.getCall(c.function, 2, &held, &heldEvent));
    ASSERT_NE(nullptr, held);
    // Still pending although the call has returned, so the system may yet write to this OVERLAPPED
    // and signal its event.
    ASSERT_EQ(NTSTATUS_PENDING, StatusOf(held));
    std::map<std::string, uint32_t> before;
    // Calls with higher numbers than these were made after the held one; the loop at the end
    // examines exactly those.
    for (const char* kind : kinds) before[kind] = standIn.CallCount(kind);
    // Open released what it had made; a write leaves the transport open.
    if (c.duringOpen) {
      EXPECT_TRUE(HandleOpen(heldEvent)) << "Open closed the event of an unconfirmed transfer";
      ASSERT_TRUE(transport.Open());
    }
    // The next transfer of the same kind is pending when the held one ends.
    uint32_t pendingCall = standIn.CallCount(c.function) + 1;
    // The number lies one above the calls made so far, those of the new Open included, so the rule
    // hits the background call's transfer.
    standIn.setRule(c.function, pendingCall, STANDIN_STALL);
    OVERLAPPED* pending = nullptr;
    {
      CallInBackground call(transport, c.sameKind);
      // Waits up to 500 * 10 ms = 5 s for the other thread's transfer to reach the DLL.
      for (int i = 0; i < 500 && !standIn.getCall(c.function, pendingCall, &pending, nullptr); ++i)
        Sleep(10);
      ASSERT_NE(nullptr, pending) << "the transfer did not start";
      // Exactly one transfer may be held; its late end is made to happen while the new one is
      // pending.
      ASSERT_EQ(1u, standIn.completeHeld(LATE_COUNT, 0));
      EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(heldEvent, 0))
          << "the late end was not signalled";
      EXPECT_EQ(LATE_COUNT, held->InternalHigh);
      // Gives a wrongly shared event time to wake the background call; without the pause done()
      // could be asked too early to show it.
      Sleep(300);
      EXPECT_FALSE(call.done()) << "the late end of the held transfer ended the pending one";
      EXPECT_EQ(NTSTATUS_PENDING, StatusOf(pending));
      EXPECT_EQ(0u, pending->InternalHigh);
      // End cancels the pending transfer, so the call must report failure.
      EXPECT_FALSE(call.End());
    }
    transport.Close();
    EXPECT_TRUE(HandleOpen(heldEvent)) << "Close closed the event of an unconfirmed transfer";

    ASSERT_TRUE(transport.Open());
    // Every kind of transfer still works.
    EXPECT_TRUE(transport.SetLineState(3));
    size_t writtenBefore = standIn.Written().size();
    EXPECT_TRUE(transport.Write(SOME_BYTES, sizeof(SOME_BYTES)));
    std::vector<uint8_t> written = standIn.Written();
    EXPECT_EQ(std::vector<uint8_t>(SOME_BYTES, SOME_BYTES + sizeof(SOME_BYTES)),
              std::vector<uint8_t>(written.begin() + writtenBefore, written.end()));
    const uint8_t answer[] = {'R', 'D', 'Y', '!'};
    standIn.queueReadData(answer, sizeof(answer));
    uint8_t buffer[8192];
    uint32_t received = 0;
    EXPECT_TRUE(transport.Read(buffer, sizeof(buffer), received));
    EXPECT_EQ(std::vector<uint8_t>(answer, answer + sizeof(answer)),
              std::vector<uint8_t>(buffer, buffer + received));
    // Nothing after the held transfer used its OVERLAPPED or event.
    for (const char* kind : kinds) {
      uint32_t count = standIn.CallCount(kind);
      // Without a new call of this kind the loop below would compare nothing and still pass.
      EXPECT_GT(count, before[kind]) << kind;
      for (uint32_t k = before[kind] + 1; k <= count; ++k) {
        OVERLAPPED* overlapped = nullptr;
        HANDLE event = nullptr;
        ASSERT_TRUE(standIn.getCall(kind, k, &overlapped, &event));
        // The pointer and the event are compared separately, because a fresh OVERLAPPED with the
        // old event would still be disturbed by the late end.
        EXPECT_NE(held, overlapped) << kind << " #" << k;
        EXPECT_NE(heldEvent, event) << kind << " #" << k;
      }
    }
    transport.Close();
  }
}

// The forwarding mode of the stand-in, with this test as the far end of its
// TCP connection.
class WinUsbForwardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA wsa;
    ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &wsa));
    listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof(address);
    // sin_port is 0, so the system picks a free port, and getsockname reads back which one. Tests
    // therefore need no fixed port.
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    // The listen queue lets a connection complete while this thread is still inside Open; accept
    // is called only afterwards.
    ASSERT_EQ(0, listen(listener, 1));
    ASSERT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length));
    port = ntohs(address.sin_port);
    Forward(port);
  }
  void TearDown() override {
    transport.Close();
    if (peer != INVALID_SOCKET) closesocket(peer);
    if (listener != INVALID_SOCKET) closesocket(listener);
    // The variable belongs to the process, and tests that expect the scripted mode may run later.
    SetEnvironmentVariableA("ORLIX_WINUSB_FORWARD", nullptr);
  }

  static void Forward(unsigned port) {
    SetEnvironmentVariableA("ORLIX_WINUSB_FORWARD", ("127.0.0.1:" + std::to_string(port)).c_str());
  }

  std::vector<uint8_t> PeerReceive(size_t count) {
    std::vector<uint8_t> bytes(count);
    size_t done = 0;
    // recv may return any part of what was sent, so this collects until count bytes are there. It
    // returns fewer only when the connection ends or fails, and waits as long as it stays open and
    // silent.
    while (done < count) {
      int n = recv(peer, reinterpret_cast<char*>(bytes.data() + done),
                   static_cast<int>(count - done), 0);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    bytes.resize(done);
    return bytes;
  }

  SOCKET listener = INVALID_SOCKET;
  SOCKET peer = INVALID_SOCKET;
  unsigned port = 0;
  WinUsbTransport transport;
};

TEST_F(WinUsbForwardTest, PipesCarryExactlyTheSocketBytes) {
  ASSERT_TRUE(transport.Open());
  peer = accept(listener, nullptr, nullptr);
  ASSERT_NE(INVALID_SOCKET, peer);
  // In this mode no pipes are set by the test, so these values are what the DLL itself reports.
  EXPECT_EQ(0x81, transport.inPipeId);
  EXPECT_EQ(0x01, transport.outPipeId);
  EXPECT_EQ(512u, transport.inMaxPacket);
  EXPECT_EQ(512u, transport.outMaxPacket);

  std::vector<uint8_t> block(8192);
  // 31 is odd, so each stretch of 256 bytes holds every byte value once: 7, 38, 69 and so on. A
  // value that was altered or dropped on the way would show.
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 31 + 7);
  const uint8_t marker[] = {'S', 'T', 'R', '!'};
  EXPECT_TRUE(transport.Write(marker, sizeof(marker)));
  EXPECT_TRUE(transport.Write(block.data(), static_cast<uint32_t>(block.size())));
  std::vector<uint8_t> expected(marker, marker + sizeof(marker));
  expected.insert(expected.end(), block.begin(), block.end());
  EXPECT_EQ(expected, PeerReceive(expected.size()));

  const char answer[] = "RDY!DID!";
  // Eight bytes, without the NUL that ends the array.
  ASSERT_EQ(8, send(peer, answer, 8, 0));
  std::vector<uint8_t> arrived;
  uint8_t buffer[8192];
  // The answer may come in several parts, and a Read that succeeds with no bytes just leads to
  // another pass.
  while (arrived.size() < 8) {
    uint32_t received = 0;
    ASSERT_TRUE(transport.Read(buffer, sizeof(buffer), received));
    arrived.insert(arrived.end(), buffer, buffer + received);
  }
  EXPECT_EQ(std::vector<uint8_t>(answer, answer + 8), arrived);

  // The phone going away ends the reader's wait.
  closesocket(peer);
  // Keeps TearDown from closing the same socket again.
  peer = INVALID_SOCKET;
  uint32_t received = 0;
  EXPECT_FALSE(transport.Read(buffer, sizeof(buffer), received));
}

TEST_F(WinUsbForwardTest, NobodyListeningFailsOpenAndReleasesEverything) {
  // The environment variable still names this port, where a connection is now refused.
  closesocket(listener);
  listener = INVALID_SOCKET;
  EXPECT_FALSE(transport.Open());
  EXPECT_EQ(INVALID_HANDLE_VALUE, transport.deviceHandle);
  EXPECT_EQ(nullptr, transport.interfaceHandle);
}

// The lookup names the first export a module lacks and then changes none of
// the entry points.
TEST(LoadWinUsbApi, NamesTheFirstMissingExport) {
  wchar_t program[MAX_PATH];
  std::wstring partialPath(program, GetModuleFileNameW(nullptr, program, MAX_PATH));
  // Replaces all that follows the last backslash: C:\t\a.exe becomes C:\t\winusb-partial.dll.
  partialPath.replace(partialPath.find_last_of(L'\\') + 1, std::wstring::npos,
                      L"winusb-partial.dll");
  HMODULE partial = LoadLibraryW(partialPath.c_str());
  ASSERT_NE(nullptr, partial) << "winusb-partial.dll is not beside the test";
  HMODULE system = LoadLibraryExW(L"winusb.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  ASSERT_NE(nullptr, system);
  const struct {
    const char* name;
    HMODULE module;
    const char* missing;  // null: complete
  } cases[] = {
      {"the system's stand-in", system, nullptr},
      {"a copy without WinUsb_WritePipe", partial, "WinUsb_WritePipe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WinUsbApi api;
    // Neither a name nor null, so the checks below prove that the lookup sets missing on success
    // as well as on failure.
    const char* missing = "(not set)";
    EXPECT_EQ(c.missing == nullptr, LoadWinUsbApi(c.module, api, missing));
    if (c.missing) {
      EXPECT_STREQ(c.missing, missing);
      // A failed lookup must leave the whole table null, so that nobody can use it half filled.
      EXPECT_EQ(nullptr, api.initialize);
      EXPECT_EQ(nullptr, api.readPipe);
      continue;
    }
    EXPECT_EQ(nullptr, missing);
    // Comparing with the real addresses also shows two entry points that were swapped, which a
    // check for null would miss.
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(system, "WinUsb_WritePipe")),
              reinterpret_cast<void*>(api.writePipe));
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(system, "WinUsb_ControlTransfer")),
              reinterpret_cast<void*>(api.controlTransfer));
  }
  FreeLibrary(partial);
}

// Records the members that FindWinUsbDevicePath asks about, and spoils the
// details of chosen ones.
enum class Spoil { NONE, DETAIL_FAILS, SIZE_TOO_SMALL, SIZE_HUGE };

// Members are known by a key, but the cases name them by position. The list of members links the
// two: a key's index in it is the position that spoil and expectedMember use.
struct DetailHook {
  std::vector<ULONG_PTR> members;  // in the order they are first asked about
  std::map<ULONG_PTR, std::wstring> paths;
  std::map<ULONG_PTR, int> detailCalls;
  std::map<size_t, Spoil> spoil;  // by member position
  Spoil others = Spoil::NONE;     // every other member
  void* original = nullptr;
};
// Global because the hooked function has a fixed signature with no room for a context; each case
// replaces it as a whole.
DetailHook hook;

// Sits between FindWinUsbDevicePath and the system: it passes every call on to the real function
// and then falsifies the size or the result as the member's Spoil says. A null detail marks the
// size query, otherwise the record itself is read.
BOOL WINAPI HookedDetail(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                         PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD size, PDWORD required,
                         PSP_DEVINFO_DATA device) {
  using DetailFn =
      BOOL(WINAPI*)(HDEVINFO, PSP_DEVICE_INTERFACE_DATA, PSP_DEVICE_INTERFACE_DETAIL_DATA_W, DWORD,
                    PDWORD, PSP_DEVINFO_DATA);
  auto real = reinterpret_cast<DetailFn>(hook.original);
  // Taken as the member's identity, so that its size query and its later reading are counted for
  // the same member.
  ULONG_PTR member = data->Reserved;
  size_t position = 0;
  while (position < hook.members.size() && hook.members[position] != member) ++position;
  if (position == hook.members.size()) hook.members.push_back(member);
  // Asks count first because operator[] would insert NONE for an unlisted position and hide the
  // setting in others.
  Spoil spoil = hook.spoil.count(position) ? hook.spoil[position] : hook.others;
  if (!detail) {
    BOOL result = real(set, data, detail, size, required, device);
    // Four bytes hold only the record's cbSize member and nothing of a path.
    if (spoil == Spoil::SIZE_TOO_SMALL && required) *required = 4;
    if (spoil == Spoil::SIZE_HUGE && required) *required = 0xFFFFFFFF;
    // A size query normally fails with ERROR_INSUFFICIENT_BUFFER, so the real result is handed on
    // unchanged.
    return result;
  }
  // Counts readings only; the size query has returned above.
  ++hook.detailCalls[member];
  BOOL result = real(set, data, detail, size, required, device);
  // Stored before the result is falsified, as the value that the returned path is compared with.
  if (result) hook.paths[member] = detail->DevicePath;
  if (spoil == Spoil::DETAIL_FAILS) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  return result;
}

TEST(FindWinUsbDevicePath, TakesTheFirstMemberWhoseDetailsCanBeRead) {
  ImportPatch patch("setupapi.dll", "SetupDiGetDeviceInterfaceDetailW",
                    reinterpret_cast<void*>(&HookedDetail));
  ASSERT_TRUE(patch.active());
  const struct {
    const char* name;
    std::map<size_t, Spoil> spoil;
    Spoil others;
    int expectedMember;  // -1: none
  } cases[] = {
      {"all readable", {}, Spoil::NONE, 0},
      {"the first one's details fail", {{0, Spoil::DETAIL_FAILS}}, Spoil::NONE, 1},
      {"the first one reports a size below the fixed part",
       {{0, Spoil::SIZE_TOO_SMALL}},
       Spoil::NONE,
       1},
      {"the first one reports an absurd size", {{0, Spoil::SIZE_HUGE}}, Spoil::NONE, 1},
      {"none readable", {{0, Spoil::DETAIL_FAILS}}, Spoil::SIZE_TOO_SMALL, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hook = DetailHook();
    // The assignment above cleared the pointer, and the hook calls through it from the first query
    // on.
    hook.original = patch.original();
    hook.spoil = c.spoil;
    hook.others = c.others;
    wchar_t* path = FindWinUsbDevicePath();
    if (c.expectedMember < 0) {
      EXPECT_EQ(nullptr, path);
      // With one device "none" would be reached after a single failure; two show that the search
      // went on past the first.
      ASSERT_GE(hook.members.size(), 2u) << "needs two registered devices";
      continue;
    }
    ASSERT_GT(hook.members.size(), static_cast<size_t>(c.expectedMember))
        << "needs two registered devices";
    ULONG_PTR member = hook.members[c.expectedMember];
    ASSERT_NE(nullptr, path);
    EXPECT_EQ(hook.paths[member], std::wstring(path));
    // Expecting member 1 means that exactly two members were asked about, 0 and 1.
    EXPECT_EQ(static_cast<size_t>(c.expectedMember + 1), hook.members.size())
        << "went on after a readable member";
    for (const auto& spoilt : c.spoil) {
      if (spoilt.second == Spoil::SIZE_TOO_SMALL || spoilt.second == Spoil::SIZE_HUGE) {
        // A false size has to be rejected before the second call. A member that was never read has
        // no entry, and operator[] then gives 0.
        EXPECT_EQ(0, hook.detailCalls[hook.members[spoilt.first]]) << "read a record of that size";
      }
    }
    // The path is allocated for the caller, who has to release it with free.
    free(path);
  }
}

}  // namespace
