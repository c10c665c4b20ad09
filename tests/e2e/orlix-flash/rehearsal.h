#pragma once
// A rehearsal of orlix-flash against the virtual phone: a package in a scratch
// folder, a stand-in boot tool that notes its words, the phone on a
// pseudo-terminal or TCP, and the pieces of orlix-flash's output that tests
// read back.
#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/orlix-flash/program_run.h"
#include "tests/support/rehearsal_package.h"

namespace fs = std::filesystem;

// Guards against a hang only; no test relies on it.
constexpr int RUN_LIMIT_MS = 120000;
constexpr int PHONE_READY_LIMIT_MS = 20000;

std::string ReadText(const fs::path& path);

class Rehearsal {
 public:
  explicit Rehearsal(const std::string& config, std::vector<Image> images = {});
  ~Rehearsal();

  fs::path package() const { return folder_ / "package"; }
  // What orlix-flash is given instead of package(), such as a zip of it.
  void FlashFrom(const fs::path& path) { flashFrom_ = path; }
  // phone: one of several, each with a port, a summary and a folder of what
  // it was flashed with of its own.
  fs::path port(int phone = 0) const { return folder_ / Own("kestrel-port", phone); }
  fs::path folder() const { return folder_; }

  // The phone on a pseudo-terminal presented at port(), or on TCP; false when
  // it did not come up.
  bool StartPhone(std::vector<std::string> options, bool tcp = false, int phone = 0);
  std::string PortOption(int phone = 0) const;

  // orlix-flash on the package with the stand-in boot tool and these options.
  std::unique_ptr<ProgramRun> Flash(std::vector<std::string> options, bool terminal = false);
  std::unique_ptr<ProgramRun> Flash(std::vector<std::string> options, ProgramRun::Setup setup,
                                    bool bootTool = true);
  // The stand-in boot tool runs these shell lines before it notes its word.
  void BootToolDoes(const std::string& lines);

  std::vector<std::string> ToolWords() const;
  // The phone's own account, once it has ended.
  nlohmann::json PhoneSummary(int phone = 0);
  // Whether the phone received a layout at all.
  bool PhoneGotALayout();
  void ExpectFlashedExactly(int phone = 0);

 private:
  static std::string Own(const std::string& name, int phone) {
    return phone == 0 ? name : name + "-" + std::to_string(phone);
  }

  fs::path folder_;
  fs::path flashFrom_;
  std::vector<Image> images_;
  std::vector<std::unique_ptr<ProgramRun>> phones_;
  std::vector<std::string> tcpPorts_;
};

extern const std::string SMALL_CONFIG;
std::vector<Image> SmallImages();

// The descriptions of the report's records, newest first, as the result page
// lists them: empty for a record shown by its cause alone. A description line
// without a description fails the test.
std::vector<std::string> Chain(const std::string& report);
// The events of a --json run; lines that are no JSON are left out.
std::vector<nlohmann::json> Events(const std::string& output);
// The one result line a --json run ends with (a failure when there is not
// exactly one, last).
nlohmann::json ResultOf(const std::string& output);
long long MillisecondsSince(std::chrono::steady_clock::time_point start);

// A row of a table of cases: "row NAME: N ms" on stdout when it ends (with
// the measured span where there is one), so that a run's output shows what
// each row took.
class RowTime {
 public:
  explicit RowTime(std::string name)
      : name_(std::move(name)), start_(std::chrono::steady_clock::now()) {}
  ~RowTime();
  RowTime(const RowTime&) = delete;
  // The span the row's bounds are about (from a signal, from the silence),
  // printed beside the row's whole time.
  void Measured(long long milliseconds) const { measured_ = milliseconds; }
  RowTime& operator=(const RowTime&) = delete;

 private:
  std::string name_;
  std::chrono::steady_clock::time_point start_;
  mutable long long measured_ = -1;
};
