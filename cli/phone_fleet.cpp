#include "cli/phone_fleet.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "cli/console.h"
#include "cli/flash_ending.h"
#include "cli/flash_run.h"
#include "cli/interruptible_run.h"
#include "cli/phone_rows.h"
#include "cli/progress_text.h"
#include "engine/install_log.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// How soon progress held back by the redraw limit is shown after all.
constexpr std::chrono::milliseconds REFRESH{100};

enum class PhoneResult { FLASHED, FAILED, STOPPED };

// One phone's installation and how far it got. The run and what it refers
// to are never freed: an abandoned installation's thread may still use them
// when the program ends.
struct Phone {
  std::string device;
  FlashSystem* system = nullptr;
  FlashRun* run = nullptr;
  SteadyClock::time_point start;
  std::mutex lock;  // between the phone's thread and a stop that abandons it
  bool concluded = false;
  bool returned = false;  // its installation's thread is done with the run
  FlashEnding ending;
  uint64_t elapsedMs = 0;
};

// Every phone's log as one: what is told before any phone is written to
// belongs to each.
class EveryLog final : public InstallLog {
 public:
  void Write(const std::string& text) override {
    for (InstallLog* log : logs) log->Write(text);
  }
  std::vector<InstallLog*> logs;
};

struct Fleet {
  std::vector<Phone*> phones;
  // What is told once for all (the layout, the question, an end before any
  // phone is written to): the one phone's own run, or for several a run of
  // its own on the first phone's system that is never installed.
  FlashRun* lead = nullptr;
  FlashEnding leadEnding;  // of a run that ended before any phone was written to
  EveryLog logs;
  PhoneRows* rows = nullptr;
  std::atomic<bool> started{false};  // the phones' installations run
  std::atomic<bool> hungUp{false};
  std::mutex lock;
  std::condition_variable changed;
  uint32_t stops = 0;
};

constexpr char HANG_UP_WORDS[] =
    "the terminal went away (SIGHUP): the installation goes on, and tells its end in this log "
    "only";

std::string SafeName(const std::string& device) {
  std::string name;
  for (char c : device) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '_' || c == '-';
    name += kept ? c : '-';
  }
  const size_t start = name.find_first_not_of('-');
  return start == std::string::npos ? "phone" : name.substr(start);
}

// The end of one phone, once: from its own thread when its installation
// returns, or from the thread of a stop that leaves it where it stands.
void ConcludePhone(Phone& phone, bool success, bool stoppedNow) {
  std::lock_guard<std::mutex> hold(phone.lock);
  if (phone.concluded) return;
  phone.ending = Conclude(*phone.run, success, stoppedNow);
  phone.elapsedMs = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - phone.start)
          .count());
  phone.concluded = true;
}

bool AllEnded(Fleet& fleet) {
  for (Phone* phone : fleet.phones) {
    std::lock_guard<std::mutex> hold(phone->lock);
    if (!phone->concluded) return false;
  }
  return true;
}

// Before any phone is written to, a stop ends the program at once.
[[noreturn]] void EndNow(Fleet& fleet) {
  fleet.lead->system.WaitForBootTool();
  Conclude(*fleet.lead, false, true);
  fflush(stdout);
  fflush(stderr);
  std::_Exit(EXIT_INTERRUPTED);
}

void Stop(Fleet& fleet, StopSource source) {
  std::unique_lock<std::mutex> hold(fleet.lock);
  const bool again = ++fleet.stops > 1;
  hold.unlock();
  if (source == StopSource::INTERRUPT) {
    if (fleet.rows != nullptr) fleet.rows->CtrlCEchoed();
    fleet.lead->output.CtrlCEchoed();
  }
  if (!fleet.started.load()) {
    FlashRun& lead = *fleet.lead;
    lead.log.Write("stop asked for by " + StopSourceWords(source));
    lead.frontEnd.Interrupt(source);
    EndNow(fleet);
  }
  for (Phone* phone : fleet.phones) {
    FlashRun& run = *phone->run;
    {
      std::lock_guard<std::mutex> held(phone->lock);
      if (phone->concluded) continue;
    }
    run.log.Write("stop asked for by " + StopSourceWords(source));
    if (run.system.StopBootTool(source)) run.log.Write("the stop was passed on to the boot tool");
    // A phone that has been sent nothing yet is left at once; one being
    // written stops after its block, unless the stop is asked for again.
    if (run.frontEnd.Interrupt(source) == StopAction::STOP_NOW || again) {
      run.system.WaitForBootTool();
      ConcludePhone(*phone, false, true);
    }
  }
  fleet.changed.notify_all();
}

void OnSignal(Fleet& fleet, RunSignal signal) {
  switch (signal) {
    case RunSignal::HANG_UP:
      // The terminal's end may be heard more than once.
      if (fleet.hungUp.exchange(true)) return;
      for (Phone* phone : fleet.phones) {
        phone->run->log.Write(HANG_UP_WORDS);
        phone->run->output.TerminalGone();
      }
      fleet.lead->output.TerminalGone();
      return;
    case RunSignal::CONTINUED:
      fleet.lead->frontEnd.Continued();
      return;
    case RunSignal::INTERRUPT:
      return Stop(fleet, StopSource::INTERRUPT);
    case RunSignal::TERMINATE:
      return Stop(fleet, StopSource::TERMINATE);
    case RunSignal::CONSOLE_CLOSED:
      return Stop(fleet, StopSource::CONSOLE_CLOSED);
  }
}

PhoneResult ResultOf(const FlashEnding& ending) {
  if (ending.result.success) return PhoneResult::FLASHED;
  return ending.result.exitCode == EXIT_INTERRUPTED ? PhoneResult::STOPPED : PhoneResult::FAILED;
}

const char* ResultWord(PhoneResult result) {
  switch (result) {
    case PhoneResult::FLASHED:
      return "flashed";
    case PhoneResult::STOPPED:
      return "stopped";
    case PhoneResult::FAILED:
      break;
  }
  return "failed";
}

std::string ElapsedText(uint64_t milliseconds) {
  if (milliseconds >= 60000) return DurationText(milliseconds / 1000);
  char text[16];
  snprintf(text, sizeof text, "%.1f s", static_cast<double>(milliseconds) / 1000.0);
  return text;
}

// The table people read at the end of several phones, and the summary for
// scripts.
int EndOfAll(Fleet& fleet, bool json) {
  std::vector<PhoneSummary> lines;
  bool stopped = false;
  bool failed = false;
  uint32_t flashed = 0;
  size_t width = 6;
  for (Phone* phone : fleet.phones) {
    const PhoneResult result = ResultOf(phone->ending);
    PhoneSummary line;
    line.device = phone->device;
    line.result = ResultWord(result);
    line.exitCode = phone->ending.result.exitCode;
    line.elapsedMs = phone->elapsedMs;
    line.cause = phone->ending.cause;
    line.logPath = phone->ending.result.logPath;
    stopped = stopped || phone->run->frontEnd.stopRequested() != StopSource::NONE;
    failed = failed || result != PhoneResult::FLASHED;
    if (result == PhoneResult::FLASHED) ++flashed;
    if (line.device.size() > width) width = line.device.size();
    lines.push_back(line);
  }
  const int exitCode = stopped ? EXIT_INTERRUPTED : failed ? EXIT_FAILED : EXIT_FLASHED;
  auto column = [](std::string text, size_t size) {
    text.resize(size, ' ');
    return text;
  };
  std::string table = column("DEVICE", width) + "  RESULT   TIME        CAUSE\n";
  for (const PhoneSummary& line : lines) {
    std::string row = column(line.device, width) + "  " + column(line.result, 7) + "  " +
                      column(ElapsedText(line.elapsedMs), 10) + "  " + line.cause;
    while (!row.empty() && row.back() == ' ') row.pop_back();
    table += row + "\n";
  }
  table += std::to_string(flashed) + " of " + std::to_string(lines.size()) + " phones flashed.";
  if (fleet.rows != nullptr) {
    fleet.rows->End(table + "\n");
  } else {
    fleet.lead->output.Say(table);
  }
  if (json) PutText(stdout, JsonLine(SummaryEvent(lines, exitCode)));
  fflush(stdout);
  return exitCode;
}

// The layout loaded once for all and the question asked once; false when
// the run ends there, its end told.
bool MayFlashAll(Fleet& fleet) {
  FlashRun& lead = *fleet.lead;
  const bool loaded = LoadSessionLayout(lead.session);
  lead.session.frontEnd.LayoutLoaded(loaded);
  if (loaded && lead.frontEnd.MayFlash()) return true;
  fleet.leadEnding = Conclude(lead, false, false);
  return false;
}

int RunFleet(Fleet& fleet) {
  for (Phone* phone : fleet.phones) {
    phone->start = SteadyClock::now();
    std::thread([&fleet, phone] {
      const bool success = RunInstallSequence(phone->run->session);
      ConcludePhone(*phone, success, false);
      std::lock_guard<std::mutex> hold(fleet.lock);
      {
        std::lock_guard<std::mutex> held(phone->lock);
        phone->returned = true;
      }
      fleet.changed.notify_all();
    }).detach();
  }
  std::unique_lock<std::mutex> hold(fleet.lock);
  while (!fleet.changed.wait_for(hold, REFRESH, [&fleet] { return AllEnded(fleet); })) {
    hold.unlock();
    for (Phone* phone : fleet.phones) phone->run->output.Refresh();
    if (fleet.rows != nullptr) fleet.rows->Refresh();
    hold.lock();
  }
  return 0;
}

void ChoosePhoneOutput(Phone& phone, size_t row, const Fleet& fleet, bool json) {
  FILE* text = json ? stderr : stdout;
  if (fleet.rows != nullptr) {
    phone.run->output.Add(MakeRowReporter(*fleet.rows, row, phone.device));
  } else {
    phone.run->output.Add(MakePlainReporter(text, StreamIsTerminal(text), phone.device));
  }
  if (json) {
    phone.run->output.Add(MakeJsonReporter(stdout, StreamIsTerminal(stdout), phone.device));
  }
}

}  // namespace

std::vector<std::string> PhoneLogNames(const std::vector<std::string>& devices) {
  std::vector<std::string> names;
  std::set<std::string> seen;
  bool shared = false;
  for (const std::string& device : devices) {
    const size_t slash = device.find_last_of("/\\");
    names.push_back(SafeName(slash == std::string::npos ? device : device.substr(slash + 1)));
    shared = shared || !seen.insert(names.back()).second;
  }
  if (shared) {
    for (size_t i = 0; i < devices.size(); ++i) names[i] = SafeName(devices[i]);
  }
  return names;
}

std::string PhoneLogPath(const std::string& chosen, const std::string& name) {
  const std::string path = chosen.empty() ? std::string(INSTALL_LOG_NAME) : chosen;
  const size_t slash = path.find_last_of("/\\");
  const size_t dot = path.rfind('.');
  const size_t at = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)
                        ? dot
                        : path.size();
  return path.substr(0, at) + "-" + name + path.substr(at);
}

int FlashPhones(const FlashOptions& options, const std::vector<NamedPhone>& named) {
  static Fleet& fleet = *new Fleet;
  std::vector<NamedPhone> phones = named;
  if (phones.empty()) phones.push_back(NamedPhone{options.port, options.usbId});
  const bool several = phones.size() > 1;
  std::set<std::string> seen;
  for (const NamedPhone& one : phones) {
    if (!seen.insert(one.name()).second) {
      return EndBeforeTheRun(EXIT_USAGE, one.name() + " is named twice", options.json);
    }
  }
  for (const NamedPhone& one : phones) {
    FlashOptions own = options;
    own.port = one.port;
    own.usbId = one.usbId;
    std::string problem;
    FlashSystem* system = MakeFlashSystem(own, several, problem);
    if (system == nullptr) return EndBeforeTheRun(EXIT_USAGE, problem, options.json);
    Phone* phone = new Phone;
    phone->device = one.name();
    phone->system = system;
    fleet.phones.push_back(phone);
    if (!system->CheckPort(problem)) return EndBeforeTheRun(EXIT_USAGE, problem, options.json);
  }
  // One device under two spellings would be flashed twice at once.
  std::map<std::string, std::string> keys;
  for (Phone* phone : fleet.phones) {
    const std::string key = phone->system->DeviceKey();
    if (key.empty()) continue;
    const auto named = keys.emplace(key, phone->device);
    if (!named.second) {
      return EndBeforeTheRun(EXIT_USAGE,
                             named.first->second + " and " + phone->device + " are one device",
                             options.json);
    }
  }
  if (!EnterPackageFolder(options.packageFolder)) {
    return EndBeforeTheRun(EXIT_USAGE, "cannot enter the package folder " + options.packageFolder,
                           options.json);
  }

  std::vector<std::string> devices;
  for (Phone* phone : fleet.phones) devices.push_back(phone->device);
  const std::vector<std::string> logNames = PhoneLogNames(devices);
  ConsoleSettings settings;
  settings.yes = options.yes;
  settings.inputIsTerminal = InputIsTerminal();
  settings.waitSeconds = options.waitSeconds;
  settings.phones = static_cast<uint32_t>(fleet.phones.size());
  // Each of several phones has been agreed to once for all.
  ConsoleSettings own = settings;
  own.phones = 1;
  if (several) own.yes = true;
  std::error_code unknown;
  const std::string packageFolder = std::filesystem::current_path(unknown).u8string();
  PartitionTable& table = *new PartitionTable{};
  for (size_t i = 0; i < fleet.phones.size(); ++i) {
    Phone& phone = *fleet.phones[i];
    InstallLog& log =
        several ? phone.system->OpenLog(
                      options.logPath.empty() ? "" : PhoneLogPath(options.logPath, logNames[i]),
                      PhoneLogPath("", logNames[i]))
                : phone.system->OpenLog(options.logPath, INSTALL_LOG_NAME);
    for (const std::string& line : phone.system->AboutLines()) log.Write(line);
    if (several) {
      log.Write("phone: " + phone.device + ", one of " + std::to_string(fleet.phones.size()));
    }
    fleet.logs.logs.push_back(&log);
    phone.run = new FlashRun(*phone.system, own, log, table);
    phone.run->packageFolder = packageFolder;
    SetUpInstallation(*phone.run, options.waitSeconds);
    phone.run->session.settings.layoutLoaded = true;
  }
  if (several) {
    fleet.lead = new FlashRun(*fleet.phones.front()->system, settings, fleet.logs, table);
    fleet.lead->packageFolder = packageFolder;
    SetUpInstallation(*fleet.lead, options.waitSeconds);
    fleet.lead->logsOf.clear();
    for (Phone* phone : fleet.phones) {
      fleet.lead->logsOf.push_back(phone->system);
      // The lead writes the table into every phone's log.
      phone->run->loggedFrontEnd.TableLogged();
    }
    FILE* text = options.json ? stderr : stdout;
    if (TerminalMovesCursor(text)) fleet.rows = new PhoneRows(text, devices);
    for (size_t i = 0; i < fleet.phones.size(); ++i) {
      ChoosePhoneOutput(*fleet.phones[i], i, fleet, options.json);
    }
  } else {
    fleet.lead = fleet.phones.front()->run;
  }
  ChooseOutput(fleet.lead->output, options.json);
  fleet.lead->frontEnd.questionStream = QuestionStream();

  const int early = RunInterruptible(
      [] {
        if (!MayFlashAll(fleet)) return 1;
        fleet.started = true;
        return RunFleet(fleet);
      },
      [](RunSignal signal) { OnSignal(fleet, signal); });
  if (early != 0) return fleet.leadEnding.result.exitCode;

  bool leftRunning = false;
  for (Phone* phone : fleet.phones) {
    std::lock_guard<std::mutex> hold(phone->lock);
    leftRunning = leftRunning || !phone->returned;
  }
  const int exitCode =
      several ? EndOfAll(fleet, options.json) : fleet.phones.front()->ending.result.exitCode;
  if (leftRunning) {
    // Installations left where they stand still run: the program ends now.
    fflush(stdout);
    fflush(stderr);
    std::_Exit(exitCode);
  }
  return exitCode;
}
