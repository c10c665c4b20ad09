#include "tools/orlix-check/rehearsal.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "engine/image_file.h"
#include "engine/layout_report.h"
#include "engine/partition_keywords.h"

extern char** environ;

namespace {

constexpr int PHONE_READY_MS = 20000;
// Longer than any of orlix-flash's own bounds on a run that goes well.
constexpr int RUN_LIMIT_MS = 600000;
constexpr uint32_t COMPARE_PIECE = 1 << 20;
// orlix-flash's status for a run stopped by a signal.
constexpr int STOPPED_STATUS = 130;

// A stop asked of this program while a rehearsal runs. It is passed on only
// when it was sent to this program alone: one from the terminal has reached
// the rehearsal's programs already, and orlix-flash takes a second one as a
// stop at once instead of after the block in progress. It goes to orlix-flash
// once that runs, so that the installation stops as it would for the user,
// and the phone is ended after it.
volatile sig_atomic_t stopSignal = 0;
volatile pid_t phoneRunning = 0;
volatile pid_t flashRunning = 0;

void PassOn(int signal, siginfo_t* info, void*) {
  // A closed terminal ends no rehearsal halfway, as it ends no installation.
  if (signal == SIGHUP) return;
  stopSignal = signal;
  if (info->si_code > 0) return;  // from the kernel: the terminal's
  const pid_t target = flashRunning > 0 ? flashRunning : phoneRunning;
  if (target > 0) kill(target, signal);
}

// The handlers for as long as the rehearsal runs; the programs it starts get
// the default ones back as they start.
class StopsPassedOn {
 public:
  StopsPassedOn() {
    struct sigaction action = {};
    action.sa_sigaction = PassOn;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < sizeof SIGNALS / sizeof SIGNALS[0]; ++i) {
      sigaction(SIGNALS[i], &action, &before_[i]);
    }
  }
  StopsPassedOn(const StopsPassedOn&) = delete;
  StopsPassedOn& operator=(const StopsPassedOn&) = delete;
  ~StopsPassedOn() {
    for (size_t i = 0; i < sizeof SIGNALS / sizeof SIGNALS[0]; ++i) {
      sigaction(SIGNALS[i], &before_[i], nullptr);
    }
  }

 private:
  static constexpr int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction before_[3];
};

// Started with its output into a file; 0 when it cannot start.
// The program's process, or 0 with the system's words in problem.
pid_t Start(const std::string& program, const std::vector<std::string>& arguments,
            const std::string& output, std::string& problem) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) problem = strerror(error);
  return error == 0 ? pid : 0;
}

// Why a helper program did not start, and how to name another.
std::string NotStarted(const std::string& program, const std::string& problem,
                       const char* variable) {
  return program + " does not start: " + problem + " (it is looked for beside orlix-check, " +
         "else in PATH; " + variable + " names another)";
}

// Its exit status; one that outlives limitMs is killed (-1).
int Finish(pid_t pid, int limitMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool WaitForFile(const std::string& path, int limitMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  struct stat status;
  while (stat(path.c_str(), &status) != 0) {
    if (std::chrono::steady_clock::now() > end || stopSignal != 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The first length bytes the package means for entry against what the phone
// wrote; empty when they agree, else what differs.
std::string Compare(const PartitionEntry& entry, DataFile& data, const std::string& received) {
  ImageFile image(data);
  if (!image.Open(entry.dataFile))
    return "the package's file does not open: " + image.ProblemText();
  FILE* phone = fopen(received.c_str(), "rb");
  if (phone == nullptr) {
    image.Close();
    return "the phone wrote nothing";
  }
  std::vector<uint8_t> meant(COMPARE_PIECE);
  std::vector<uint8_t> got(COMPARE_PIECE);
  std::string difference;
  // 64 bits: a data length near 4 GiB would carry a 32-bit position past it.
  for (uint64_t at = 0; difference.empty() && at < entry.dataLength; at += COMPARE_PIECE) {
    const uint32_t piece = static_cast<uint32_t>(
        entry.dataLength - at < COMPARE_PIECE ? entry.dataLength - at : COMPARE_PIECE);
    if (!image.Read(meant.data(), piece)) {
      difference = "the package's file cannot be read: " + image.ProblemText();
    } else if (fread(got.data(), 1, piece, phone) != piece) {
      difference = "the phone received fewer bytes than the package means";
    } else if (memcmp(meant.data(), got.data(), piece) != 0) {
      uint32_t i = 0;
      while (meant[i] == got[i]) ++i;
      difference = "differs from byte " + std::to_string(at + i);
    }
  }
  if (difference.empty() && fgetc(phone) != EOF) difference = "the phone received more bytes";
  fclose(phone);
  image.Close();
  return difference;
}

std::string LayoutSeen(const nlohmann::json& layout) {
  std::string out =
      "layout as the phone saw it (" + layout.value("verdict", std::string("?")) + "):\n";
  char line[256];
  snprintf(line, sizeof line, "%2s  %-15s  %-4s  %-20s  %10s  %11s\n", "#", "name", "type", "flags",
           "size", "data length");
  out += line;
  for (const nlohmann::json& entry : layout.value("entries", nlohmann::json::array())) {
    const char* type = PartitionTypeKeyword(static_cast<PartitionType>(entry.value("type", 0)));
    snprintf(line, sizeof line, "%2u  %-15s  %-4s  %-20s  %10u  %11u\n", entry.value("index", 0u),
             entry.value("name", std::string()).c_str(), type != nullptr ? type : "?",
             FlagKeywordsText(static_cast<PartitionFlags>(entry.value("flags", 0))).c_str(),
             entry.value("size", 0u), entry.value("dataLength", 0u));
    out += line;
  }
  return out;
}

// Where the layout the phone read departs from the package's table; empty
// when every entry is the one the package means, so that a layout block built
// wrongly fails the rehearsal even when every image arrives whole.
std::string LayoutDifference(const PartitionTable& table, const nlohmann::json& layout) {
  const nlohmann::json entries = layout.value("entries", nlohmann::json::array());
  if (entries.size() != table.count) {
    return "the phone saw " + std::to_string(entries.size()) + " partitions, the package has " +
           std::to_string(table.count);
  }
  for (uint32_t i = 0; i < table.count; ++i) {
    const PartitionEntry& entry = table.entries[i];
    const nlohmann::json& seen = entries[i];
    std::string nameHex;
    for (uint32_t k = 0; k < NameLength(entry); ++k) {
      char pair[4];
      snprintf(pair, sizeof pair, "%02x", static_cast<uint8_t>(entry.name[k]));
      nameHex += pair;
    }
    if (seen.value("nameHex", std::string()) != nameHex || seen.value("size", 0u) != entry.size ||
        seen.value("dataLength", 0u) != entry.dataLength ||
        seen.value("flags", 0u) != entry.flags || seen.value("type", 0u) != entry.type) {
      return "the phone saw partition " + std::to_string(i) + " (" + DisplayName(entry) +
             ") otherwise than the package means it";
    }
  }
  return std::string();
}

}  // namespace

std::string RehearsalProgram(const char* name, const char* variable) {
  const char* chosen = getenv(variable);
  if (chosen != nullptr && *chosen != 0) {
    std::vector<char> absolute(PATH_MAX + 1, '\0');
    return realpath(chosen, absolute.data()) != nullptr ? absolute.data() : chosen;
  }
  std::vector<char> self(4096, '\0');
  const ssize_t length = readlink("/proc/self/exe", self.data(), self.size() - 1);
  if (length > 0) {
    std::string beside(self.data(), length);
    beside = beside.substr(0, beside.rfind('/') + 1) + name;
    if (access(beside.c_str(), X_OK) == 0) return beside;
  }
  return name;
}

int Rehearse(const PartitionTable& table, DataFile& data, const RehearsalSetup& setup) {
  const std::string& package = setup.package;
  const std::string& phoneProgram = setup.phoneProgram;
  const std::string& flashProgram = setup.flashProgram;
  const double rateMBs = setup.rateMBs;
  // Where orlix-flash would put its log too.
  const char* temporary = getenv("TMPDIR");
  std::string pattern = std::string(temporary != nullptr && *temporary != 0 ? temporary : "/tmp") +
                        "/orlix-rehearsal-XXXXXX";
  const char* made = mkdtemp(&pattern[0]);
  if (made == nullptr) {
    printf("rehearsal failed: no scratch folder: %s\n", strerror(errno));
    return 1;
  }
  const std::string work = made;
  // Beside the scratch folder: a failed rehearsal keeps the installation's
  // log where orlix-flash's account says it is.
  const std::string logPath = work + ".log";
  const std::string port = work + "/phone";
  const StopsPassedOn stops;
  std::string problem;
  stopSignal = 0;
  const pid_t phone =
      Start(phoneProgram,
            {"--link", port, "--out", work + "/flashed", "--summary", work + "/summary.json",
             "--ready-file", work + "/ready", "--timeout", std::to_string(RUN_LIMIT_MS / 1000)},
            work + "/phone.log", problem);
  phoneRunning = phone;
  std::string failure;
  if (phone == 0) failure = NotStarted(phoneProgram, problem, "ORLIX_VIRTUAL_PHONE");
  if (failure.empty() && !WaitForFile(work + "/ready", PHONE_READY_MS) && stopSignal == 0) {
    failure = "the virtual phone did not come up: " + ReadText(work + "/phone.log");
    kill(phone, SIGTERM);
  }
  int flashStatus = -1;
  if (failure.empty() && stopSignal == 0) {
    const pid_t flash = Start(flashProgram, {"--yes", "--log", logPath, "--port", port, package},
                              work + "/flash.log", problem);
    if (flash == 0) {
      failure = NotStarted(flashProgram, problem, "ORLIX_FLASH");
      kill(phone, SIGTERM);
    } else {
      flashRunning = flash;
      flashStatus = Finish(flash, RUN_LIMIT_MS);
      flashRunning = 0;
    }
  }
  if (phone != 0 && stopSignal != 0) kill(phone, SIGTERM);
  if (phone != 0) Finish(phone, RUN_LIMIT_MS);
  phoneRunning = 0;
  if (stopSignal != 0) failure = std::string("stopped by SIG") + sigabbrev_np(stopSignal);

  const nlohmann::json summary =
      nlohmann::json::parse(ReadText(work + "/summary.json"), nullptr, false);
  bool agree = failure.empty() && !summary.is_discarded() && summary.is_object();
  std::string out;
  // The phone's summary is read by value: any program may stand in for the phone.
  const nlohmann::json layout =
      agree ? summary.value("layout", nlohmann::json()) : nlohmann::json();
  if (layout.is_object()) out += LayoutSeen(layout) + "\n";
  if (agree && summary.value("result", std::string()) != "completed") {
    agree = false;
    failure = "the phone's installation ended " + summary.value("result", std::string("?")) + ": " +
              summary.value("reason", std::string());
  }
  if (agree && flashStatus != 0) {
    agree = false;
    failure = "orlix-flash ended with exit status " + std::to_string(flashStatus);
  }
  if (agree) {
    const std::string difference =
        LayoutDifference(table, summary.value("layout", nlohmann::json()));
    if (!difference.empty()) {
      agree = false;
      failure = difference;
    }
  }
  uint64_t bytes = 0;
  uint64_t blocks = 0;
  for (uint32_t i = 0; agree && i < table.count; ++i) {
    const PartitionEntry& entry = table.entries[i];
    bytes += entry.dataLength;
    blocks += BlockCountOf(entry);
    if (entry.dataLength == 0) continue;
    std::string file;
    for (const nlohmann::json& p : summary.value("partitions", nlohmann::json::array())) {
      if (p.is_object() && p.value("index", 0u) == i && p.contains("file") &&
          p["file"].is_string()) {
        file = p["file"];
      }
    }
    const std::string difference =
        file.empty() ? "the phone wrote nothing" : Compare(entry, data, work + "/flashed/" + file);
    out += "  " + DisplayName(entry) + ": " + std::to_string(entry.dataLength) + " bytes, " +
           (difference.empty() ? "as the package means them" : difference) + "\n";
    if (!difference.empty()) {
      agree = false;
      failure = "partition " + DisplayName(entry) + ": " + difference;
    }
  }
  if (agree) {
    const double seconds = static_cast<double>(bytes) / (rateMBs * 1e6);
    char line[256];
    snprintf(line, sizeof line,
             "a real link at %.1f MB/s would take about %.1f s for its %llu data bytes in %llu "
             "blocks\n",
             rateMBs, seconds, static_cast<unsigned long long>(bytes),
             static_cast<unsigned long long>(blocks));
    out = "rehearsal: the phone received every partition as the package means it\n\n" + out + "\n" +
          line;
  } else {
    if (failure.empty())
      failure = "orlix-flash ended with exit status " + std::to_string(flashStatus);
    out = "rehearsal failed: " + failure + "\n\n" + out + "\norlix-flash's account:\n" +
          ReadText(work + "/flash.log");
  }
  fputs(out.c_str(), stdout);
  // Whatever the phone and orlix-flash left in the scratch folder goes with it.
  std::error_code ignored;
  std::filesystem::remove_all(work, ignored);
  if (agree || stopSignal != 0) unlink(logPath.c_str());
  if (stopSignal != 0) return STOPPED_STATUS;
  return agree ? 0 : 1;
}
