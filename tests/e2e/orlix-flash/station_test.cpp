// The station in process, its device events injected: virtual phones on TCP
// told of as they are plugged in and out, each flashed on the fleet path and
// recorded, and the record that cannot be written stopping the station
// before the next phone.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>

#include "cli/phone_fleet.h"
#include "cli/sha256.h"
#include "tests/e2e/orlix-flash/rehearsal.h"
#include "tests/e2e/orlix-flash/zip_writer.h"

namespace {

// Arrivals and departures as the test scripts them, each step once its
// moment has come; after the last, Ctrl+C as the operator ends the station.
class ScriptedWatch final : public PhoneWatch {
 public:
  struct Step {
    std::function<bool()> when;
    std::vector<WatchedPhone> arrived;
    std::vector<WatchedPhone> departed;
  };

  WatchWait Next(std::vector<WatchedPhone>& arrived, std::vector<WatchedPhone>& departed) override {
    arrived.clear();
    departed.clear();
    std::unique_lock<std::mutex> hold(lock_);
    if (next_ == steps.size()) {
      if (!stopped_) {
        stopped_ = true;
        kill(getpid(), SIGINT);
      }
      woken_.wait_for(hold, std::chrono::seconds(1), [this] { return wake_; });
      wake_ = false;
      return WatchWait::QUIET;
    }
    const Step& step = steps[next_];
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(RUN_LIMIT_MS);
    while (!step.when()) {
      if (wake_ || std::chrono::steady_clock::now() > limit) {
        wake_ = false;
        return WatchWait::QUIET;
      }
      woken_.wait_for(hold, std::chrono::milliseconds(10));
    }
    ++next_;
    arrived = step.arrived;
    departed = step.departed;
    return WatchWait::CHANGED;
  }
  void Wake() override {
    std::lock_guard<std::mutex> hold(lock_);
    wake_ = true;
    woken_.notify_all();
  }
  std::string problem() override { return std::string(); }

  std::vector<Step> steps;

 private:
  std::mutex lock_;
  std::condition_variable woken_;
  size_t next_ = 0;
  bool wake_ = false;
  bool stopped_ = false;
};

class StationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    userFolder_ = here;
    options.packageFolder = rehearsal.package().string();
    options.usbIds = {"1234:abcd"};
    options.watch = true;
    options.yes = true;
    options.json = true;
    options.logPath = (rehearsal.folder() / "station.log").string();
    options.recordPath = (rehearsal.folder() / "record.jsonl").string();
  }
  void TearDown() override { ASSERT_EQ(chdir(userFolder_.c_str()), 0); }

  WatchedPhone Phone(int phone) {
    WatchedPhone watched;
    watched.named.port = rehearsal.PortOption(phone);
    watched.device = watched.named.port;
    watched.usbId = "1234:abcd";
    watched.serial = "KESTREL0" + std::to_string(phone);
    watched.portPath = "1-" + std::to_string(phone + 2);
    return watched;
  }
  std::vector<nlohmann::json> Record() {
    std::vector<nlohmann::json> lines;
    for (const std::string& line : Lines(ReadText(options.recordPath))) {
      lines.push_back(nlohmann::json::parse(line));
    }
    return lines;
  }
  std::function<bool()> RecordHolds(size_t lines) {
    return [this, lines] { return Lines(ReadText(options.recordPath)).size() >= lines; };
  }
  // The exit status; events: the JSON lines the station printed.
  int Run(std::vector<nlohmann::json>& events) {
    testing::internal::CaptureStdout();
    const int exitCode = WatchPhones(options, watch);
    events = Events(testing::internal::GetCapturedStdout());
    return exitCode;
  }
  // Each phone's line of the record by its serial.
  std::map<std::string, nlohmann::json> BySerial() {
    std::map<std::string, nlohmann::json> by;
    for (const nlohmann::json& line : Record()) by[line["serial"].get<std::string>()] = line;
    return by;
  }

  Rehearsal rehearsal{SMALL_CONFIG, SmallImages()};
  FlashOptions options;
  ScriptedWatch watch;

 private:
  std::string userFolder_;
};

std::vector<std::string> Kinds(const std::vector<nlohmann::json>& events, const std::string& kind) {
  std::vector<std::string> devices;
  for (const nlohmann::json& event : events) {
    if (event["event"] == kind) devices.push_back(event["device"].get<std::string>());
  }
  return devices;
}

TEST_F(StationTest, EveryPhonePluggedInIsFlashedOnceAndRecorded) {
  // The first slow enough to be in its transfer when the others come.
  ASSERT_TRUE(rehearsal.StartPhone({"--delay", "ebk=0.2"}, true, 0));
  for (int phone = 1; phone < 3; ++phone) ASSERT_TRUE(rehearsal.StartPhone({}, true, phone));
  // One present at the start; two plugged in together while it is flashed;
  // the first unplugged after every end.
  watch.steps = {{[] { return true; }, {Phone(0)}, {}},
                 {[] { return true; }, {Phone(1), Phone(2)}, {}},
                 {RecordHolds(3), {}, {Phone(0)}}};
  std::vector<nlohmann::json> events;
  ASSERT_EQ(Run(events), 0);

  std::map<std::string, nlohmann::json> by = BySerial();
  ASSERT_EQ(Record().size(), 3u);
  Sha256 hash;
  const std::string config = ReadText(rehearsal.package() / "flash.cfg");
  hash.Add(reinterpret_cast<const uint8_t*>(config.data()), config.size());
  const std::string digest = hash.HexDigest();
  for (int phone = 0; phone < 3; ++phone) {
    SCOPED_TRACE(phone);
    rehearsal.ExpectFlashedExactly(phone);
    const nlohmann::json& line = by["KESTREL0" + std::to_string(phone)];
    EXPECT_EQ(line["device"], Phone(phone).device);
    EXPECT_EQ(line["usbId"], "1234:abcd");
    EXPECT_EQ(line["result"], "flashed");
    EXPECT_TRUE(line["cause"].is_null());
    EXPECT_EQ(line["bytes"], 600000);
    EXPECT_EQ(line["package"], rehearsal.package().string());
    EXPECT_EQ(line["flashCfgSha256"], digest);
    EXPECT_EQ(line["time"].get<std::string>().size(), 20u);
  }
  EXPECT_EQ(Kinds(events, "arrived"),
            (std::vector<std::string>{Phone(0).device, Phone(1).device, Phone(2).device}));
  EXPECT_EQ(Kinds(events, "departed"), std::vector<std::string>{Phone(0).device});
  // Each phone's own events name it by its device and its serial.
  size_t results = 0;
  for (const nlohmann::json& event : events) {
    if (event["event"] != "result") continue;
    ++results;
    EXPECT_EQ(event["serial"], by[event["serial"].get<std::string>()]["serial"]) << event;
    EXPECT_EQ(event["device"], by[event["serial"].get<std::string>()]["device"]) << event;
  }
  EXPECT_EQ(results, 3u);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["event"], "summary");
  EXPECT_EQ(events.back()["phones"].size(), 3u);
  for (const nlohmann::json& phone : events.back()["phones"]) {
    ASSERT_TRUE(phone.contains("serial")) << phone;
    EXPECT_EQ(by[phone["serial"].get<std::string>()]["device"], phone["device"]) << phone;
  }
}

TEST_F(StationTest, APhoneUnpluggedMidFlashEndsWithItsCauseAndTheOthersGoOn) {
  ASSERT_TRUE(rehearsal.StartPhone({"--hangup", "nxt:0:1"}, true, 0));
  ASSERT_TRUE(rehearsal.StartPhone({}, true, 1));
  watch.steps = {{[] { return true; }, {Phone(0), Phone(1)}, {}}, {RecordHolds(1), {}, {Phone(0)}}};
  std::vector<nlohmann::json> events;
  ASSERT_EQ(Run(events), 1);

  std::map<std::string, nlohmann::json> by = BySerial();
  ASSERT_EQ(Record().size(), 2u);
  EXPECT_EQ(by["KESTREL00"]["result"], "failed");
  EXPECT_FALSE(by["KESTREL00"]["cause"].get<std::string>().empty());
  EXPECT_LT(by["KESTREL00"]["bytes"].get<uint64_t>(), 600000u);
  EXPECT_EQ(by["KESTREL01"]["result"], "flashed");
  rehearsal.ExpectFlashedExactly(1);
}

TEST_F(StationTest, ARecordThatCannotBeWrittenStopsTheStationBeforeTheNextPhone) {
  ASSERT_TRUE(rehearsal.StartPhone({}, true, 0));
  ASSERT_TRUE(rehearsal.StartPhone({}, true, 1));
  options.recordPath = "/dev/full";
  // The next phone would come once the first is done: it never does.
  watch.steps = {{[] { return true; }, {Phone(0)}, {}},
                 {[this] { return rehearsal.PhoneSummary(0).contains("result"); }, {Phone(1)}, {}}};
  std::vector<nlohmann::json> events;
  ASSERT_EQ(Run(events), 1);
  EXPECT_EQ(Kinds(events, "arrived"), std::vector<std::string>{Phone(0).device});
  EXPECT_TRUE(Kinds(events, "connected").size() <= 1);
  for (const nlohmann::json& event : events) {
    if (event.contains("device")) {
      EXPECT_NE(event["device"], Phone(1).device) << event;
    }
  }
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["phones"].size(), 1u);
  rehearsal.ExpectFlashedExactly(0);
}

size_t OpenFiles() {
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++files;
  }
  return files;
}

TEST_F(StationTest, APhoneThatEndedLetsGoOfItsFilesWhileTheStationGoesOn) {
  ASSERT_TRUE(rehearsal.StartPhone({}, true, 0));
  ASSERT_TRUE(rehearsal.StartPhone({}, true, 1));
  // What the station holds before any phone, and once the first has ended:
  // a station of hours would otherwise run out of files after some hundred
  // phones.
  size_t before = 0;
  size_t afterFirst = 0;
  std::chrono::steady_clock::time_point firstEnded{};
  const auto ended = [&] {
    if (!RecordHolds(1)()) return false;
    if (firstEnded == std::chrono::steady_clock::time_point{}) {
      firstEnded = std::chrono::steady_clock::now();
    }
    afterFirst = OpenFiles();
    return afterFirst <= before ||
           std::chrono::steady_clock::now() - firstEnded > std::chrono::seconds(10);
  };
  watch.steps = {{[&] {
                    before = OpenFiles();
                    return true;
                  },
                  {},
                  {}},
                 {[] { return true; }, {Phone(0)}, {}},
                 {ended, {Phone(1)}, {}},
                 {RecordHolds(2), {}, {}}};
  std::vector<nlohmann::json> events;
  ASSERT_EQ(Run(events), 0);
  EXPECT_LE(afterFirst, before);
  ASSERT_EQ(Record().size(), 2u);
  rehearsal.ExpectFlashedExactly(0);
  rehearsal.ExpectFlashedExactly(1);
}

// Each phone's installation is made after the station has entered the
// package's folder: a zip named from where the user is is read all the same.
TEST_F(StationTest, AZipNamedFromWhereTheUserIsIsReadForEveryPhone) {
  ASSERT_TRUE(rehearsal.StartPhone({}, true, 0));
  std::vector<ZipEntry> entries;
  for (const auto& file : std::filesystem::directory_iterator(rehearsal.package())) {
    const std::string bytes = ReadText(file.path());
    entries.push_back(
        {file.path().filename().string(), std::vector<uint8_t>(bytes.begin(), bytes.end()), true});
  }
  std::filesystem::create_directory(rehearsal.folder() / "packages");
  const std::filesystem::path zip = rehearsal.folder() / "packages" / "kestrel.zip";
  WriteZip(zip, entries);
  ASSERT_EQ(chdir(rehearsal.folder().c_str()), 0);
  options.packageFolder = "packages/kestrel.zip";
  watch.steps = {{[] { return true; }, {Phone(0)}, {}}, {RecordHolds(1), {}, {}}};
  std::vector<nlohmann::json> events;
  ASSERT_EQ(Run(events), 0);
  ASSERT_EQ(Record().size(), 1u);
  EXPECT_EQ(Record()[0]["result"], "flashed") << Record()[0];
  EXPECT_EQ(Record()[0]["package"], zip.string());
  rehearsal.ExpectFlashedExactly(0);
}

TEST_F(StationTest, CtrlCTakesNoNewPhonesAndLetsThoseInProgressFinish) {
  // Slow enough to be in progress when Ctrl+C comes, right after it arrives.
  ASSERT_TRUE(rehearsal.StartPhone({"--delay", "ebk=0.3"}, true, 0));
  watch.steps = {{[] { return true; }, {Phone(0)}, {}}};
  std::vector<nlohmann::json> events;
  ASSERT_EQ(Run(events), 0);
  ASSERT_EQ(Record().size(), 1u);
  EXPECT_EQ(Record()[0]["result"], "flashed");
  rehearsal.ExpectFlashedExactly(0);
}

}  // namespace
