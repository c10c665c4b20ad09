/*
 * Rehearses a flash on one machine: a scratch folder holds a package and a boot tool script, the
 * virtual phone runs as a child process, and orlix-flash runs as another against it. Build the
 * Rehearsal first, then start the phone, because a TCP port is known only once the phone has
 * written its ready file. PhoneSummary waits for the phone to end before reading what it left in
 * the folder. The free functions at the end turn program output into error chains and JSON events.
 */
#include "tests/e2e/orlix-flash/rehearsal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "tests/support/pattern_bytes.h"
#include "tests/support/scratch_folder.h"

// A file that cannot be opened reads as empty text, which PhoneSummary relies on to return null
// JSON.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Rehearsal::Rehearsal(const std::string& config, std::vector<Image> images)
    : folder_(MakeScratchFolder("orlix-flash")), images_(std::move(images)) {
  fs::create_directory(package());
  std::ofstream(package() / "flash.cfg", std::ios::binary) << config;
  for (const Image& image : images_) WriteFileBytes(package() / image.file, image.bytes);
  // Creates the script, so it must come before the permissions call, which throws on a missing
  // file. Later rewrites truncate the same file and keep its execute bit.
  BootToolDoes("");
  fs::permissions(folder_ / "boot-tool", fs::perms::owner_all);
}

Rehearsal::~Rehearsal() {
  // The phone runs go before the folder their programs write into.
  phones_.clear();
  // With an error code, a failed removal does not throw out of the destructor, which would end the
  // test program.
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

bool Rehearsal::StartPhone(std::vector<std::string> options, bool tcp, int phone) {
  const fs::path ready = folder_ / Own("phone.ready", phone);
  std::vector<std::string> arguments = {
      "--out",        (folder_ / Own("flashed", phone)).string(),
      "--summary",    (folder_ / Own("summary.json", phone)).string(),
      "--ready-file", ready.string(),
      "--timeout",    "120"};
  if (tcp) {
    arguments.insert(arguments.end(), {"--tcp", "0"});
  } else {
    arguments.insert(arguments.end(), {"--link", port(phone).string()});
  }
  arguments.insert(arguments.end(), options.begin(), options.end());
  // Both lists grow together and may leave gaps: starting phone 2 first makes three slots, with 0
  // and 1 null. PhoneSummary therefore checks the pointer as well as the size.
  if (phones_.size() <= static_cast<size_t>(phone)) {
    phones_.resize(phone + 1);
    tcpPorts_.resize(phone + 1);
  }
  phones_[phone].reset(new ProgramRun({VIRTUAL_PHONE_PATH, arguments, "", false}));
  const auto limit =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(PHONE_READY_LIMIT_MS);
  while (!fs::exists(ready)) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // An entry in tcpPorts_ is what makes PortOption choose TCP; an empty one means the link path.
  // The port is whatever follows the last space of the line.
  if (tcp) {
    // "tcp 127.0.0.1 PORT"
    std::string line = ReadText(ready);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    tcpPorts_[phone] = "tcp:127.0.0.1:" + line.substr(line.rfind(' ') + 1);
  }
  return true;
}

std::string Rehearsal::PortOption(int phone) const {
  const bool tcp = static_cast<size_t>(phone) < tcpPorts_.size() && !tcpPorts_[phone].empty();
  return tcp ? tcpPorts_[phone] : port(phone).string();
}

std::unique_ptr<ProgramRun> Rehearsal::Flash(std::vector<std::string> options, bool terminal) {
  ProgramRun::Setup setup;
  setup.terminal = terminal;
  return Flash(options, setup);
}

// Replaces the program, arguments and folder of setup, and keeps the rest, such as terminal and
// user. The package path comes last, after the options.
std::unique_ptr<ProgramRun> Rehearsal::Flash(std::vector<std::string> options,
                                             ProgramRun::Setup setup, bool bootTool) {
  std::vector<std::string> arguments;
  if (bootTool) arguments = {"--boot-tool", (folder_ / "boot-tool").string()};
  arguments.insert(arguments.end(), options.begin(), options.end());
  arguments.push_back(flashFrom_.empty() ? package().string() : flashFrom_.string());
  setup.program = ORLIX_FLASH_PATH;
  setup.arguments = arguments;
  setup.folder = folder_.string();
  return std::unique_ptr<ProgramRun>(new ProgramRun(setup));
}

// The given lines run before the logging, so a line that exits leaves no word in boot-tool.log.
void Rehearsal::BootToolDoes(const std::string& lines) {
  std::ofstream(folder_ / "boot-tool", std::ios::binary)
      << "#!/bin/sh\n"
      << lines << "\necho \"$1\" >> '" << (folder_ / "boot-tool.log").string() << "'\n";
}

std::vector<std::string> Rehearsal::ToolWords() const {
  return Lines(ReadText(folder_ / "boot-tool.log"));
}

nlohmann::json Rehearsal::PhoneSummary(int phone) {
  if (static_cast<size_t>(phone) < phones_.size() && phones_[phone]) {
    phones_[phone]->Wait(RUN_LIMIT_MS);
  }
  const std::string text = ReadText(folder_ / Own("summary.json", phone));
  return text.empty() ? nlohmann::json() : nlohmann::json::parse(text);
}

// Null JSON, from a phone that left no summary, contains nothing and so counts as no layout.
bool Rehearsal::PhoneGotALayout() {
  const nlohmann::json summary = PhoneSummary();
  return summary.contains("layout") && !summary["layout"].is_null();
}

// Compares only the first sent bytes of each image, so sent must not exceed the image's size. With
// sent 0, a missing file and an empty one both pass.
void Rehearsal::ExpectFlashedExactly(int phone) {
  for (const Image& image : images_) {
    std::vector<uint8_t> flashed;
    const bool present =
        ReadFileBytes(folder_ / Own("flashed", phone) / (image.partition + ".img"), flashed);
    if (image.sent == 0) {
      EXPECT_TRUE(!present || flashed.empty()) << image.partition;
      continue;
    }
    ASSERT_TRUE(present) << image.partition;
    EXPECT_TRUE(std::vector<uint8_t>(image.bytes.begin(), image.bytes.begin() + image.sent) ==
                flashed)
        << image.partition;
  }
}

// The file name here must match the one in SmallImages, whose 600000 bytes fit the 1m partition.
const std::string SMALL_CONFIG = "boot raw 1m boot.img\n";
std::vector<Image> SmallImages() { return {{"boot.img", PatternBytes(600000, 8), 600000, "boot"}}; }

std::vector<std::string> Chain(const std::string& report) {
  std::vector<std::string> chain;
  const std::string head = "Error Description: ";
  std::string description;
  for (const std::string& line : Lines(report)) {
    if (line.compare(0, head.size(), head) == 0) {
      description = line.substr(head.size());
      EXPECT_NE("", description) << "a description line without a description:\n" << report;
    } else if (line.compare(0, 6, "Info: ") == 0) {
      // An Info line closes an entry with the latest description. Two Info lines after one
      // description "a" give "a" and then an empty string; a description with no Info line after
      // it is dropped.
      chain.push_back(description);
      description.clear();
    }
  }
  return chain;
}

std::vector<nlohmann::json> Events(const std::string& output) {
  std::vector<nlohmann::json> events;
  for (const std::string& line : Lines(output)) {
    if (line.empty()) continue;
    // Parsing without exceptions lets lines that are not JSON be skipped.
    nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
    if (!event.is_discarded()) events.push_back(event);
  }
  return events;
}

// The result must be the last event as well as the only one; otherwise the test fails, and null
// JSON is returned if the last event is something else.
nlohmann::json ResultOf(const std::string& output) {
  const std::vector<nlohmann::json> events = Events(output);
  size_t results = 0;
  for (const nlohmann::json& event : events) results += event["event"] == "result";
  EXPECT_EQ(1u, results) << output;
  if (events.empty() || events.back()["event"] != "result") return nlohmann::json();
  return events.back();
}

long long MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

RowTime::~RowTime() {
  // A negative measured_ means no span was set, so only the object's lifetime is printed.
  if (measured_ < 0) {
    std::printf("row %s: %lld ms\n", name_.c_str(), MillisecondsSince(start_));
  } else {
    std::printf("row %s: %lld ms (measured span %lld ms)\n", name_.c_str(),
                MillisecondsSince(start_), measured_);
  }
  std::fflush(stdout);
}
