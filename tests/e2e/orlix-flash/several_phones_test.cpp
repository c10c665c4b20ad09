// orlix-flash with several virtual phones at once, each on its own
// pseudo-terminal or on TCP: every phone flashed exactly, one failing while
// the others go on, Ctrl+C with phones mid-transfer, and the boot tool run
// once for each phone.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/orlix-flash/rehearsal.h"
#include "tests/support/pattern_bytes.h"

namespace {

// Two partitions with several blocks each, so that phones are mid-transfer
// together.
const std::string CONFIG = "misc raw 64k misc.img\nboot raw 8m boot.img\n";
std::vector<Image> Images() {
  return {{"misc.img", PatternBytes(65536, 3), 65536, "misc"},
          {"boot.img", PatternBytes(5000000, 4), 5000000, "boot"}};
}

// --port for every phone of the rehearsal.
std::vector<std::string> PortOptions(const Rehearsal& rehearsal, int phones) {
  std::vector<std::string> options;
  for (int phone = 0; phone < phones; ++phone) {
    options.insert(options.end(), {"--port", rehearsal.PortOption(phone)});
  }
  return options;
}

std::vector<std::string> With(std::vector<std::string> options,
                              const std::vector<std::string>& more) {
  options.insert(options.end(), more.begin(), more.end());
  return options;
}

// The events of each device, and those without one.
std::map<std::string, std::vector<nlohmann::json>> ByDevice(
    const std::vector<nlohmann::json>& events) {
  std::map<std::string, std::vector<nlohmann::json>> by;
  for (const nlohmann::json& event : events) {
    by[event.contains("device") ? event["device"].get<std::string>() : ""].push_back(event);
  }
  return by;
}

TEST(SeveralPhones, FlashesEveryPhoneExactlyAtOnce) {
  Rehearsal rehearsal(CONFIG, Images());
  ASSERT_TRUE(rehearsal.StartPhone({}, false, 0));
  ASSERT_TRUE(rehearsal.StartPhone({}, false, 1));
  ASSERT_TRUE(rehearsal.StartPhone({}, true, 2));
  auto flash = rehearsal.Flash(With({"--yes", "--json"}, PortOptions(rehearsal, 3)), {}, false);
  ASSERT_EQ(0, flash->Wait(RUN_LIMIT_MS)) << flash->Errors();
  for (int phone = 0; phone < 3; ++phone) {
    SCOPED_TRACE(phone);
    EXPECT_EQ("completed", rehearsal.PhoneSummary(phone)["result"]);
    rehearsal.ExpectFlashedExactly(phone);
  }

  const std::vector<nlohmann::json> events = Events(flash->Output());
  auto by = ByDevice(events);
  // The layout once for all, then every event of a phone with its device,
  // and the summary last.
  ASSERT_EQ(2u, by[""].size());
  EXPECT_EQ("layout", events.front()["event"]);
  EXPECT_EQ("summary", events.back()["event"]);
  EXPECT_EQ(0, events.back()["exitCode"]);
  std::set<std::string> logs;
  for (int phone = 0; phone < 3; ++phone) {
    const std::vector<nlohmann::json>& own = by[rehearsal.PortOption(phone)];
    ASSERT_FALSE(own.empty()) << phone;
    EXPECT_EQ("connected", own.front()["event"]);
    EXPECT_EQ("result", own.back()["event"]);
    EXPECT_TRUE(own.back()["success"].get<bool>());
    const nlohmann::json& line = events.back()["phones"][phone];
    EXPECT_EQ(rehearsal.PortOption(phone), line["device"]);
    EXPECT_EQ("flashed", line["result"]);
    logs.insert(line["log"].get<std::string>());
    EXPECT_EQ(line["log"], own.back()["log"]);
  }
  // A log per phone, named after its device.
  EXPECT_EQ(
      (std::set<std::string>{(rehearsal.package() / "orlix-flasher-kestrel-port.log").string(),
                             (rehearsal.package() / "orlix-flasher-kestrel-port-1.log").string(),
                             (rehearsal.package() / "orlix-flasher-tcp-127.0.0.1-").string() +
                                 rehearsal.PortOption(2).substr(14) + ".log"}),
      logs);
  for (const std::string& log : logs) EXPECT_TRUE(fs::exists(log)) << log;
  // The serial devices were there already: nobody is asked to bring them.
  for (int phone = 0; phone < 2; ++phone) {
    EXPECT_EQ(std::string::npos,
              flash->Errors().find("[" + rehearsal.PortOption(phone) + "] Put the phone"))
        << flash->Errors();
  }
  // At once: every phone had sent a block before the first one ended.
  std::set<std::string> sending;
  for (const nlohmann::json& event : events) {
    if (event["event"] == "result") break;
    if (event["event"] == "block") sending.insert(event["device"].get<std::string>());
  }
  EXPECT_EQ(3u, sending.size());
}

// One phone refusing a block fails alone; the other completes, and both ends
// are told in text and in JSON.
TEST(SeveralPhones, OneFailingNeverStopsTheOthers) {
  for (bool json : {false, true}) {
    SCOPED_TRACE(json ? "json" : "text");
    Rehearsal rehearsal(CONFIG, Images());
    ASSERT_TRUE(rehearsal.StartPhone({}, false, 0));
    ASSERT_TRUE(rehearsal.StartPhone({"--ebk-status", "1:2=2"}, false, 1));
    std::vector<std::string> options = PortOptions(rehearsal, 2);
    options.push_back("--yes");
    if (json) options.push_back("--json");
    auto flash = rehearsal.Flash(options, {}, false);
    ASSERT_EQ(1, flash->Wait(RUN_LIMIT_MS)) << flash->Output() << flash->Errors();
    EXPECT_EQ("completed", rehearsal.PhoneSummary(0)["result"]);
    rehearsal.ExpectFlashedExactly(0);
    EXPECT_NE("completed", rehearsal.PhoneSummary(1)["result"]);

    const std::string good = rehearsal.PortOption(0);
    const std::string bad = rehearsal.PortOption(1);
    const std::string text = json ? flash->Errors() : flash->Output();
    EXPECT_NE(std::string::npos,
              text.find("[" + bad +
                        "] Failed: sending partition boot (2 of 2): the phone refused "
                        "block 3 of boot: status 2, Partition CRC error."))
        << text;
    EXPECT_NE(std::string::npos, text.find("[" + good + "] Congratulations!")) << text;
    // The table: a row per phone, the cause of the failure in it.
    const size_t table = text.find("DEVICE ");
    ASSERT_NE(std::string::npos, table) << text;
    const std::vector<std::string> rows = Lines(text.substr(table));
    ASSERT_EQ(4u, rows.size()) << text;
    EXPECT_EQ(0u, rows[1].find(good + " ")) << rows[1];
    EXPECT_EQ(bad.size() + 2, rows[1].find("flashed  ")) << rows[1];
    EXPECT_EQ(0u, rows[2].find(bad + " ")) << rows[2];
    EXPECT_EQ(bad.size() + 2, rows[2].find("failed   ")) << rows[2];
    EXPECT_NE(std::string::npos, rows[2].find("  sending partition boot (2 of 2): the phone "
                                              "refused block 3 of boot"))
        << rows[2];
    EXPECT_EQ("1 of 2 phones flashed.", rows[3]);
    if (!json) continue;
    auto by = ByDevice(Events(flash->Output()));
    EXPECT_TRUE(by[good].back()["success"].get<bool>());
    EXPECT_EQ(1, by[bad].back()["exitCode"]);
    EXPECT_EQ((nlohmann::json{"misc"}), by[bad].back()["completePartitions"]);
    const nlohmann::json summary = by[""].back();
    EXPECT_EQ(1, summary["exitCode"]);
    EXPECT_EQ("failed", summary["phones"][1]["result"]);
    EXPECT_EQ(0u, summary["phones"][1]["cause"].get<std::string>().find(
                      "sending partition boot (2 of 2)"));
    EXPECT_TRUE(summary["phones"][0]["cause"].is_null());
  }
}

// Ctrl+C stops every phone after its block in progress; a second one stops
// at once, even while a phone still checks its block.
TEST(SeveralPhones, CtrlCStopsEachAfterItsBlockAndASecondAtOnce) {
  for (int presses : {1, 2}) {
    SCOPED_TRACE(presses);
    Rehearsal rehearsal(CONFIG, Images());
    // The verdict on boot's first block takes a while, long enough that a
    // loaded machine (the ThreadSanitizer run) still sends the second stop
    // before it; a phone left waiting for the next block ends soon after.
    for (int phone = 0; phone < 3; ++phone) {
      ASSERT_TRUE(
          rehearsal.StartPhone({"--delay", "ebk:1:0=8", "--step-timeout", "6"}, false, phone));
    }
    auto flash = rehearsal.Flash(With({"--yes", "--json"}, PortOptions(rehearsal, 3)), {}, false);
    // Every phone is mid-transfer: misc is sent, boot's first block waits.
    for (int phone = 0; phone < 3; ++phone) {
      ASSERT_TRUE(flash->WaitForOutput(
          "\"event\":\"block\",\"device\":\"" + rehearsal.PortOption(phone) + "\"", 20000))
          << flash->Output();
    }
    flash->Signal(SIGINT);
    if (presses == 2) {
      ASSERT_TRUE(flash->WaitForErrors("Stopping after the block in progress", 5000));
      flash->Signal(SIGINT);
    }
    EXPECT_EQ(130, flash->Wait(RUN_LIMIT_MS)) << flash->Errors();
    const std::vector<nlohmann::json> events = Events(flash->Output());
    ASSERT_FALSE(events.empty());
    const nlohmann::json summary = events.back();
    ASSERT_EQ("summary", summary["event"]);
    EXPECT_EQ(130, summary["exitCode"]);
    auto by = ByDevice(events);
    for (int phone = 0; phone < 3; ++phone) {
      EXPECT_EQ("stopped", summary["phones"][phone]["result"]) << phone;
      const std::string text = by[rehearsal.PortOption(phone)].back()["text"];
      EXPECT_EQ(0u, text.find(presses == 1 ? "Stopped by Ctrl+C after the block in progress.\n"
                                           : "Stopped by Ctrl+C at once.\n"))
          << text;
    }
    if (presses == 2) continue;
    // Each had the verdict on its block and stopped before the next one.
    for (int phone = 0; phone < 3; ++phone) {
      const nlohmann::json partitions = rehearsal.PhoneSummary(phone)["partitions"];
      ASSERT_EQ(2u, partitions.size()) << phone;
      EXPECT_EQ("ok", partitions[0]["verdict"]) << phone;
      EXPECT_EQ(540672, partitions[1]["bytes"]) << phone;
      EXPECT_EQ(1, partitions[1]["blocks"]) << phone;
    }
  }
}

// A boot tool that names {port} runs once for each phone with its device; one
// that does not cannot tell the phones apart and is refused before anything.
TEST(SeveralPhones, TheBootToolRunsOncePerPhoneOrIsRefused) {
  Rehearsal rehearsal(CONFIG, Images());
  ASSERT_TRUE(rehearsal.StartPhone({}, false, 0));
  ASSERT_TRUE(rehearsal.StartPhone({}, false, 1));
  const fs::path tool = rehearsal.folder() / "switch";
  const fs::path noted = rehearsal.folder() / "switch.log";
  std::ofstream(tool) << "#!/bin/sh\necho \"$*\" >> '" << noted.string() << "'\n";
  fs::permissions(tool, fs::perms::owner_all);

  auto refused = rehearsal.Flash(
      With({"--yes", "--boot-tool", tool.string()}, PortOptions(rehearsal, 2)), {}, false);
  EXPECT_EQ(2, refused->Wait(RUN_LIMIT_MS));
  EXPECT_NE(std::string::npos, refused->Errors().find("cannot tell several phones apart unless "
                                                      "it holds {port}"))
      << refused->Errors();
  EXPECT_FALSE(fs::exists(noted));

  auto flash = rehearsal.Flash(
      With({"--yes", "--boot-tool", tool.string() + " --device={port}"}, PortOptions(rehearsal, 2)),
      {}, false);
  ASSERT_EQ(0, flash->Wait(RUN_LIMIT_MS)) << flash->Output();
  std::multiset<std::string> runs;
  for (const std::string& line : Lines(ReadText(noted))) runs.insert(line);
  std::multiset<std::string> expected;
  for (int phone = 0; phone < 2; ++phone) {
    for (const char* word : {"enterbootloader", "disable", "enable"}) {
      expected.insert("--device=" + rehearsal.PortOption(phone) + " " + word);
    }
  }
  EXPECT_EQ(expected, runs);
  rehearsal.ExpectFlashedExactly(0);
  rehearsal.ExpectFlashedExactly(1);
}

// One device named twice, in one spelling or two, would be flashed twice at
// once: a usage error before anything is opened.
TEST(SeveralPhones, APhoneNamedTwiceIsAUsageError) {
  const struct {
    const char* name;
    std::function<std::vector<std::string>(Rehearsal&)> ports;
    std::function<std::string(Rehearsal&)> words;
  } cases[] = {
      {"one spelling twice",
       [](Rehearsal&) {
         return std::vector<std::string>{"/dev/null", "/dev/null"};
       },
       [](Rehearsal&) { return std::string("/dev/null is named twice"); }},
      {"a relative and a full path",
       [](Rehearsal& r) {
         return std::vector<std::string>{fs::relative(r.PortOption(), r.folder()).string(),
                                         r.PortOption()};
       },
       [](Rehearsal& r) {
         return fs::relative(r.PortOption(), r.folder()).string() + " and " + r.PortOption() +
                " are one device";
       }},
      {"a link to the device",
       [](Rehearsal& r) {
         fs::create_symlink(r.PortOption(), r.folder() / "alias");
         return std::vector<std::string>{r.PortOption(), (r.folder() / "alias").string()};
       },
       [](Rehearsal& r) {
         return r.PortOption() + " and " + (r.folder() / "alias").string() + " are one device";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rehearsal rehearsal(CONFIG, Images());
    ASSERT_TRUE(rehearsal.StartPhone({"--connect-timeout", "3"}));
    std::vector<std::string> options = {"--yes", "--json"};
    for (const std::string& port : c.ports(rehearsal)) {
      options.push_back("--port");
      options.push_back(port);
    }
    ProgramRun::Setup setup;
    setup.folder = rehearsal.folder().string();
    auto flash = rehearsal.Flash(options, setup, false);
    EXPECT_EQ(2, flash->Wait(RUN_LIMIT_MS));
    EXPECT_NE(std::string::npos, flash->Errors().find(c.words(rehearsal))) << flash->Errors();
    EXPECT_EQ(2, ResultOf(flash->Output())["exitCode"]);
    EXPECT_FALSE(rehearsal.PhoneGotALayout());
  }
}

}  // namespace
