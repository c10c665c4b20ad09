// The real install worker against the virtual phone, through the real
// transports under Wine. Each test is its own process: one installation per
// process, as in the program.
#include "ui/install_thread.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/rehearsal_package.h"
#include "tests/ui/worker/install_harness.h"

namespace {

// Guards against a hung worker only; no test relies on timing.
constexpr DWORD WORKER_LIMIT_MS = 180000;
constexpr DWORD PHONE_READY_LIMIT_MS = 20000;
constexpr DWORD PHONE_SUMMARY_LIMIT_MS = 60000;
constexpr const char* SERIAL_NUMBER = "7";

struct Installation {
  std::string folder;
  WorkerSetup setup;
  std::string out;
  std::string summary;
  std::vector<Image> images;
};

// A package with one image per entry of images and the given flash.cfg.
Installation MakePackage(const std::string& name, const std::string& config,
                         std::vector<Image> images) {
  Installation run;
  run.folder = FreshWorkFolder(name);
  run.setup.packageFolder = run.folder + "/package";
  run.setup.toolFolder = run.folder + "/program";
  run.setup.toolLog = run.folder + "/rapitool.log";
  run.out = run.folder + "/flashed";
  run.summary = run.folder + "/summary.json";
  CreateDirectoryW(HostToWindowsPath(run.setup.packageFolder).c_str(), nullptr);
  WriteHostFile(run.setup.packageFolder + "/flash.cfg", config);
  for (const auto& image : images) {
    WriteHostFile(run.setup.packageFolder + "/" + image.file, image.bytes);
  }
  run.images = std::move(images);
  return run;
}

// Starts the phone on the serial route (or the WinUSB route when port is given)
// and waits until its device exists.
bool StartPhone(const Installation& run, std::vector<std::string> options) {
  const std::string ready = run.folder + "/phone.ready";
  std::vector<std::string> arguments = {"--out",        run.out, "--summary", run.summary,
                                        "--ready-file", ready,   "--timeout", "300"};
  arguments.insert(arguments.end(), options.begin(), options.end());
  if (!StartHostProgram(ORLIX_VIRTUAL_PHONE, arguments)) return false;
  return WaitForHostFile(ready, PHONE_READY_LIMIT_MS);
}

std::vector<std::string> SerialRoute() {
  char prefix[1024] = {};
  GetEnvironmentVariableA("WINEPREFIX", prefix, sizeof prefix);
  return {"--serial", SERIAL_NUMBER, "--prefix", prefix};
}

// The phone listens on a free loopback port; the stand-in winusb.dll of the
// prefix forwards its bulk pipes there.
bool StartWinUsbPhone(const Installation& run, std::vector<std::string> options) {
  options.insert(options.begin(), {"--tcp", "0"});
  if (!StartPhone(run, options)) return false;
  // The ready line is "tcp 127.0.0.1 PORT".
  std::string ready = ReadHostText(run.folder + "/phone.ready");
  while (!ready.empty() && (ready.back() == '\n' || ready.back() == '\r')) ready.pop_back();
  const std::string port = ready.substr(ready.rfind(' ') + 1);
  const std::string forward = "127.0.0.1:" + port;
  return SetEnvironmentVariableA("ORLIX_WINUSB_FORWARD", forward.c_str()) != 0;
}

std::string PhoneResult(const Installation& run) {
  if (!WaitForHostFile(run.summary, PHONE_SUMMARY_LIMIT_MS)) return "no summary";
  const std::string json = ReadHostText(run.summary);
  const size_t at = json.find("\"result\":\"");
  if (at == std::string::npos) return "no result";
  const size_t start = at + 10;
  return json.substr(start, json.find('"', start) - start);
}

std::vector<PageMessage> Messages(std::initializer_list<PageMessage> list) { return list; }

const PageMessage LOADED_OK = {WM_INSTALL_LAYOUT_LOADED, 1};
const PageMessage CONNECTED_OK = {WM_INSTALL_CONNECTED, 1};
const PageMessage FINISHED_OK = {WM_INSTALL_FINISHED, 1};
const PageMessage CONNECTED_FAIL = {WM_INSTALL_CONNECTED, 0};
const PageMessage FINISHED_FAIL = {WM_INSTALL_FINISHED, 0};
const PageMessage LOADED_FAIL = {WM_INSTALL_LAYOUT_LOADED, 0};

// The layout of a real package: every way a partition can be sized.
Installation FullPackage(const std::string& name) {
  return MakePackage(name, REHEARSAL_CONFIG, RehearsalImages());
}

void ExpectSuccessfulInstallation(const Installation& run, const WorkerRun& worker) {
  ASSERT_TRUE(worker.ended);
  EXPECT_EQ(Messages({LOADED_OK, CONNECTED_OK, FINISHED_OK}), worker.messages);
  EXPECT_EQ(std::vector<std::string>(), TakeErrorChain());
  EXPECT_EQ((std::vector<std::string>{"enterbootloader", "disable", "enable"}),
            ToolCommands(run.setup.toolLog));
  EXPECT_EQ("completed", PhoneResult(run));
  for (const auto& image : run.images) {
    std::vector<uint8_t> flashed;
    const bool present = ReadHostFile(run.out + "/" + image.partition + ".img", flashed);
    if (image.sent == 0) {
      EXPECT_TRUE(!present || flashed.empty()) << image.partition;
      continue;
    }
    ASSERT_TRUE(present) << image.partition;
    EXPECT_EQ(std::vector<uint8_t>(image.bytes.begin(), image.bytes.begin() + image.sent), flashed)
        << image.partition;
  }
}

}  // namespace

TEST(SerialInstallation, FlashesEveryPartitionExactly) {
  Installation run = FullPackage("serial-success");
  ASSERT_TRUE(StartPhone(run, SerialRoute()));
  ExpectSuccessfulInstallation(run, RunWorker(run.setup, WORKER_LIMIT_MS));
}

TEST(SerialInstallation, SlowLayoutVerdictStillSucceeds) {
  Installation run = MakePackage("serial-slow-cfn", "boot raw 1m boot.img\n",
                                 {{"boot.img", PatternBytes(1000, 6), 1000, "boot"}});
  ASSERT_TRUE(StartPhone(run, [] {
    auto options = SerialRoute();
    options.insert(options.end(), {"--cfn-delay", "20"});
    return options;
  }()));
  ExpectSuccessfulInstallation(run, RunWorker(run.setup, WORKER_LIMIT_MS));
}

TEST(SerialInstallation, PhoneSpeakingThroughNoiseAndSplitMarkers) {
  Installation run = MakePackage("serial-noise", "boot raw 1m boot.img\n",
                                 {{"boot.img", PatternBytes(600000, 7), 600000, "boot"}});
  auto options = SerialRoute();
  options.insert(options.end(), {"--garbage", "rdy", "--garbage", "nxt", "--split", "ebk",
                                 "--split", "cfn-status", "--split-pause", "0.05"});
  ASSERT_TRUE(StartPhone(run, options));
  ExpectSuccessfulInstallation(run, RunWorker(run.setup, WORKER_LIMIT_MS));
}

// The wizard reads a sparse image through the same engine path as orlix-flash:
// img2simg's image of a mostly empty file is flashed as that file's bytes.
TEST(SerialInstallation, SparseImageIsFlashedAsItsRawBytes) {
  std::vector<uint8_t> raw(3 * 540672, 0);
  const std::vector<uint8_t> island = PatternBytes(9000, 12);
  std::copy(island.begin(), island.end(), raw.begin() + 540672 + 100);
  Installation run =
      MakePackage("serial-sparse", "userdata raw filesize userdata.img\n",
                  {{"userdata.raw", raw, static_cast<uint32_t>(raw.size()), "userdata"}});
  const std::string image = run.setup.packageFolder + "/userdata.img";
  ASSERT_TRUE(StartHostProgram(
      "/bin/sh",
      {"-c", std::string(ORLIX_IMG2SIMG) + " '" + run.setup.packageFolder + "/userdata.raw' '" +
                 image + ".part' && mv '" + image + ".part' '" + image + "'"}));
  ASSERT_TRUE(WaitForHostFile(image, PHONE_READY_LIMIT_MS));
  ASSERT_TRUE(StartPhone(run, SerialRoute()));
  ExpectSuccessfulInstallation(run, RunWorker(run.setup, WORKER_LIMIT_MS));
}

TEST(WinUsbInstallation, FlashesEveryPartitionExactly) {
  Installation run = FullPackage("winusb-success");
  ASSERT_TRUE(StartWinUsbPhone(run, {}));
  ExpectSuccessfulInstallation(run, RunWorker(run.setup, WORKER_LIMIT_MS));
}

// A failed installation: the chain of records newest first, the three
// failure messages in order after whatever succeeded before.
struct FailureCase {
  const char* name;
  std::vector<std::string> phoneOptions;  // empty: no phone at all
  std::vector<PageMessage> messages;
  std::vector<std::string> chain;
  // Where a wait of 10 s runs out: the whole run's bounds, 0 for none.
  DWORD atLeastMs = 0;
  DWORD atMostMs = 0;
};

void ExpectFailure(const FailureCase& failure, bool winUsb) {
  Installation run = MakePackage(std::string(winUsb ? "winusb-" : "serial-") + failure.name,
                                 "boot raw 1m boot.img\n",
                                 {{"boot.img", PatternBytes(600000, 8), 600000, "boot"}});
  if (winUsb) {
    ASSERT_TRUE(StartWinUsbPhone(run, failure.phoneOptions));
  } else {
    auto options = SerialRoute();
    options.insert(options.end(), failure.phoneOptions.begin(), failure.phoneOptions.end());
    ASSERT_TRUE(StartPhone(run, options));
  }
  const WorkerRun worker = RunWorker(run.setup, WORKER_LIMIT_MS);
  ASSERT_TRUE(worker.ended);
  EXPECT_EQ(failure.messages, worker.messages);
  EXPECT_EQ(failure.chain, TakeErrorChain());
  if (failure.atLeastMs != 0) {
    EXPECT_GE(worker.elapsedMs, failure.atLeastMs);
    EXPECT_LE(worker.elapsedMs, failure.atMostMs);
  }
  EXPECT_EQ((std::vector<std::string>{"enterbootloader", "disable"}),
            ToolCommands(run.setup.toolLog));
}

void ExpectSerialFailure(const FailureCase& failure) { ExpectFailure(failure, false); }

const std::vector<PageMessage> AFTER_CONNECT = {LOADED_OK, CONNECTED_OK, CONNECTED_FAIL,
                                                FINISHED_FAIL, LOADED_FAIL};
const std::vector<PageMessage> WHILE_CONNECTING = {LOADED_OK, CONNECTED_FAIL, FINISHED_FAIL,
                                                   LOADED_FAIL};

// One process per case: a process runs one installation.
TEST(SerialFailure, LayoutChecksumRefused) {
  ExpectSerialFailure({"cfn-2", {"--cfn-status", "2"}, AFTER_CONNECT, {"Config CRC failed"}});
}
TEST(SerialFailure, LayoutTwoAutosize) {
  ExpectSerialFailure(
      {"cfn-3", {"--cfn-status", "3"}, AFTER_CONNECT, {"More than one autosize partition"}});
}
TEST(SerialFailure, LayoutBadBlocks) {
  ExpectSerialFailure({"cfn-4", {"--cfn-status", "4"}, AFTER_CONNECT, {"To many bad blocks"}});
}
TEST(SerialFailure, LayoutCannotAdd) {
  ExpectSerialFailure(
      {"cfn-5", {"--cfn-status", "5"}, AFTER_CONNECT, {"Can't add partition. check size."}});
}
TEST(SerialFailure, LayoutTooBig) {
  ExpectSerialFailure({"cfn-6", {"--cfn-status", "6"}, AFTER_CONNECT, {"Size is too big."}});
}
TEST(SerialFailure, LayoutEpicFail) {
  ExpectSerialFailure({"cfn-7", {"--cfn-status", "7"}, AFTER_CONNECT, {"Epic fail."}});
}
TEST(SerialFailure, LayoutUnknownStatus) {
  ExpectSerialFailure({"cfn-8", {"--cfn-status", "8"}, AFTER_CONNECT, {"Unknown error"}});
}
TEST(SerialFailure, LayoutStatusZero) {
  ExpectSerialFailure({"cfn-0", {"--cfn-status", "0"}, AFTER_CONNECT, {"Unknown error"}});
}
TEST(SerialFailure, FullBlockRefused) {
  ExpectSerialFailure({"block-refused",
                       {"--ebk-status", "0:0=2"},
                       AFTER_CONNECT,
                       {"send partition data failed", "Partition CRC error"}});
}
TEST(SerialFailure, TailBlockRefused) {
  ExpectSerialFailure({"tail-refused",
                       {"--ebk-status", "0:1=3"},
                       AFTER_CONNECT,
                       {"send partition data failed", "Partition receive error"}});
}
TEST(SerialFailure, FinalStatusRefused) {
  ExpectSerialFailure({"eof-refused", {"--eof-status", "0"}, AFTER_CONNECT, {"EOF failed"}});
}
// Serial reads keep completing empty while the phone is silent; they do not
// renew the wait, which fails 10 s after the phone fell silent although the
// phone keeps the link for 16 s. The run holds the 2 s settle of the port.
TEST(SerialFailure, ReadyNeverSent) {
  ExpectSerialFailure({"rdy-silent",
                       {"--silent", "rdy", "--silence-hold", "16"},
                       WHILE_CONNECTING,
                       {"USB init failed", "wait marker fails"},
                       11000,
                       17000});
}
TEST(SerialFailure, NextNeverSent) {
  ExpectSerialFailure({"nxt-silent",
                       {"--silent", "nxt", "--silence-hold", "16"},
                       AFTER_CONNECT,
                       {"send partition data failed", "", "wait marker fails"},
                       11000,
                       17000});
}
// A phone that drops the link ends the bounded wait at once.
TEST(SerialFailure, HangUpBeforeABlock) {
  ExpectSerialFailure({"nxt-hangup",
                       {"--hangup", "nxt"},
                       AFTER_CONNECT,
                       {"send partition data failed", "", "wait marker fails"},
                       2000,
                       6000});
}
// The layout verdict is awaited without a limit; a dropped link ends it.
TEST(SerialFailure, HangUpBeforeLayoutVerdict) {
  ExpectSerialFailure(
      {"cfn-hangup", {"--hangup", "cfn"}, AFTER_CONNECT, {"", "wait marker fails"}});
}

// WinUSB reads block while the phone is silent, so the 10 s limit runs out on
// its own while the link stays up (the phone would hold it for 30 s).
TEST(WinUsbFailure, ReadyNeverSent) {
  ExpectFailure({"rdy-silent",
                 {"--silent", "rdy", "--silence-hold", "30"},
                 WHILE_CONNECTING,
                 {"USB init failed", "wait marker fails"},
                 9500,
                 25000},
                true);
}
TEST(WinUsbFailure, NextNeverSent) {
  ExpectFailure({"nxt-silent",
                 {"--silent", "nxt", "--silence-hold", "30"},
                 AFTER_CONNECT,
                 {"send partition data failed", "", "wait marker fails"},
                 9500,
                 25000},
                true);
}
TEST(WinUsbFailure, FullBlockRefused) {
  ExpectFailure({"block-refused",
                 {"--ebk-status", "0:0=9"},
                 AFTER_CONNECT,
                 {"send partition data failed", "SI flash must have all sectors full."}},
                true);
}

TEST(InstallationWithoutPhone, MissingToolFailsBeforeAnyTransport) {
  Installation run = MakePackage("no-tool", "boot raw 1m boot.img\n",
                                 {{"boot.img", PatternBytes(100, 9), 100, "boot"}});
  run.setup.missingTool = true;
  const WorkerRun worker = RunWorker(run.setup, WORKER_LIMIT_MS);
  ASSERT_TRUE(worker.ended);
  EXPECT_EQ(WHILE_CONNECTING, worker.messages);
  EXPECT_EQ(std::vector<std::string>{"USB init failed"}, TakeErrorChain());
  EXPECT_EQ(std::vector<std::string>(), ToolCommands(run.setup.toolLog));
}

TEST(InstallationWithoutPhone, NoDeviceForSixtyTries) {
  Installation run = MakePackage("no-device", "boot raw 1m boot.img\n",
                                 {{"boot.img", PatternBytes(100, 10), 100, "boot"}});
  // Nothing listens there, so a WinUSB device, if one is registered, never opens.
  SetEnvironmentVariableW(L"ORLIX_WINUSB_FORWARD", L"127.0.0.1:1");
  const DWORD start = GetTickCount();
  const WorkerRun worker = RunWorker(run.setup, WORKER_LIMIT_MS);
  ASSERT_TRUE(worker.ended);
  EXPECT_EQ(WHILE_CONNECTING, worker.messages);
  EXPECT_EQ(std::vector<std::string>{"USB init failed"}, TakeErrorChain());
  // Sixty pauses of 500 ms after the sixty failed tries.
  EXPECT_GE(GetTickCount() - start, 30000u);
}

TEST(InstallationWithoutPhone, CancelledBeforeConnecting) {
  Installation run = MakePackage("cancelled", "boot raw 1m boot.img\n",
                                 {{"boot.img", PatternBytes(100, 11), 100, "boot"}});
  run.setup.cancelBeforeConnect = true;
  const WorkerRun worker = RunWorker(run.setup, WORKER_LIMIT_MS);
  ASSERT_TRUE(worker.ended);
  EXPECT_EQ(WHILE_CONNECTING, worker.messages);
  EXPECT_EQ(std::vector<std::string>{""}, TakeErrorChain());
  EXPECT_EQ(std::vector<std::string>(), ToolCommands(run.setup.toolLog));
}

// A device named as a data file is refused at load: the pages keep the
// installer's words, the log says what the path is, and no tool runs.
TEST(InstallationWithoutPhone, DeviceAsDataFileIsRefusedAtLoad) {
  Installation run = MakePackage("device-data-file", "misc raw 1m\nboot raw|boot 5m NUL\n", {});
  const WorkerRun worker = RunWorker(run.setup, WORKER_LIMIT_MS);
  ASSERT_TRUE(worker.ended);
  EXPECT_EQ(Messages({CONNECTED_FAIL, FINISHED_FAIL, LOADED_FAIL}), worker.messages);
  EXPECT_EQ((std::vector<std::string>{"Config load failed.", "CONFIG: file not exist"}),
            TakeErrorChain());
  const std::string log = ReadHostText(run.setup.packageFolder + "/orlix-flasher.log");
  EXPECT_NE(std::string::npos,
            log.find("rejected: CONFIG: file not exist (boot: NUL is a character device, not a "
                     "file)"))
      << log;
  EXPECT_EQ(std::vector<std::string>(), ToolCommands(run.setup.toolLog));
}

TEST(InstallationWithoutPhone, BrokenLayoutTellsEveryPage) {
  Installation run = MakePackage("broken-layout", "averyveryverylongname raw 1m\n", {});
  const WorkerRun worker = RunWorker(run.setup, WORKER_LIMIT_MS);
  ASSERT_TRUE(worker.ended);
  EXPECT_EQ(Messages({CONNECTED_FAIL, FINISHED_FAIL, LOADED_FAIL}), worker.messages);
  EXPECT_EQ((std::vector<std::string>{"Config load failed.", "CONFIG: too long partition name"}),
            TakeErrorChain());
}
