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
#include "cli/json_events.h"
#include "cli/phone_rows.h"
#include "cli/phone_watch.h"
#include "cli/progress_text.h"
#include "cli/sha256.h"
#include "cli/station_record.h"
#include "engine/install_log.h"
#include "engine/install_worker.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// How soon progress held back by the redraw limit is shown after all.
constexpr std::chrono::milliseconds REFRESH{100};

enum class PhoneResult { FLASHED, FAILED, STOPPED };

// One phone's installation and how far it got. Its thread is joined before
// the run and the system it uses are freed: at the fleet's end, or for a
// station as soon as it has returned, keeping only its ending.
struct Phone {
  ~Phone() {
    if (thread.joinable()) thread.join();
    delete run;
    delete system;
  }
  std::string device;
  FlashSystem* system = nullptr;
  FlashRun* run = nullptr;
  std::thread thread;
  SteadyClock::time_point start;
  std::mutex lock;  // between the phone's thread and a stop that abandons it
  // Held by a signal's thread while it works with the run, and while the
  // run and the system are freed.
  std::mutex use;
  bool concluded = false;
  bool stopAsked = false;  // when it concluded
  bool returned = false;   // its installation's thread is done with the run
  bool abandoned = false;  // a stop cut its installation short
  FlashEnding ending;
  uint64_t elapsedMs = 0;
  WatchedPhone watched;  // a station's phone as it was plugged in
  size_t row = 0;        // of the station's rows
  bool told = false;     // its station line was written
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

// A station's own part of the fleet: where phones come from, what is
// shared by the phones it starts, and what it has come to.
struct Station {
  ~Station() {
    delete table;
    delete record;
  }
  PhoneWatch* watch = nullptr;
  const FlashOptions* options = nullptr;
  ConsoleSettings settings;  // of each phone
  PartitionTable* table = nullptr;
  std::string packageFolder;  // entered: the current directory
  std::string package;        // as recorded: the folder or zip, in full
  std::string flashCfgSha256;
  StationRecord* record = nullptr;
  std::atomic<bool> closed{false};  // no new phones are taken
  bool failed = false;              // the record or the watch failed, under the fleet's lock
  uint32_t plugs = 0;               // phones taken so far
  std::mutex tellLock;              // one finished line and tally after another
};

// Where the fleet stands before its phones run: a stop before them ends the
// question and the fleet with it.
enum class FleetStage { ASKING, STOPPED_EARLY, STARTED, ENDED_EARLY };

struct Fleet {
  // Every phone's thread joined, then what the phones and the lead use freed.
  ~Fleet() {
    for (Phone* phone : phones) {
      if (phone->thread.joinable()) phone->thread.join();
    }
    if (lead != nullptr && (phones.empty() || lead != phones.front()->run)) delete lead;
    for (Phone* phone : phones) delete phone;
    delete rows;
    delete leadSystem;
    delete table;
  }
  std::vector<Phone*> phones;
  // What is told once for all (the layout, the question, an end before any
  // phone is written to): the one phone's own run, or for several a run of
  // its own on the first phone's system that is never installed.
  FlashRun* lead = nullptr;
  FlashEnding leadEnding;  // of a run that ended before any phone was written to
  EveryLog logs;
  FlashSystem* leadSystem = nullptr;  // a station's lead runs on a system of its own
  PartitionTable* table = nullptr;    // shared by the phones
  PhoneRows* rows = nullptr;
  FleetStage stage = FleetStage::ASKING;  // under lock
  std::atomic<bool> hungUp{false};
  std::mutex lock;
  std::condition_variable changed;
  uint32_t stops = 0;
  Station* station = nullptr;  // phones taken as they are plugged in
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

void StationPhoneEnded(Fleet& fleet, Phone& phone);
void ShowTally(Fleet& fleet, bool phoneEnded);

// The end of one phone, once, from its own thread when its installation
// returns.
void ConcludePhone(Fleet& fleet, Phone& phone, bool success, bool stoppedNow) {
  {
    std::lock_guard<std::mutex> hold(phone.lock);
    phone.ending = Conclude(*phone.run, success, stoppedNow);
    phone.stopAsked = phone.run->frontEnd.stopRequested() != StopSource::NONE;
    phone.elapsedMs = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - phone.start)
            .count());
    phone.concluded = true;
  }
  if (fleet.station != nullptr) StationPhoneEnded(fleet, phone);
}

bool AllEnded(Fleet& fleet) {
  for (Phone* phone : fleet.phones) {
    std::lock_guard<std::mutex> hold(phone->lock);
    if (!phone->concluded) return false;
    // A station runs on after a phone's end: its thread is let finish.
    if (fleet.station != nullptr && !phone->returned) return false;
  }
  return true;
}

// Before any phone is written to, a stop ends the fleet at once.
void EndEarly(Fleet& fleet) {
  fleet.lead->system.WaitForBootTool();
  fleet.leadEnding = Conclude(*fleet.lead, false, true);
}

// Words of the station for people: above the rows, else a line.
void TellStation(Fleet& fleet, const std::string& words) {
  if (fleet.rows != nullptr) {
    fleet.rows->Print(words + "\n");
  } else {
    fleet.lead->output.Say(words);
  }
}

// The station takes no new phones; those in progress go on.
void CloseStation(Fleet& fleet, const std::string& why) {
  Station& station = *fleet.station;
  if (station.closed.exchange(true)) return;
  size_t running = 0;
  {
    std::lock_guard<std::mutex> hold(fleet.lock);
    for (Phone* phone : fleet.phones) {
      std::lock_guard<std::mutex> held(phone->lock);
      if (!phone->concluded) ++running;
    }
  }
  std::string words = why + ": no new phones are taken";
  if (running > 0) {
    words += "; the " + std::string(running == 1 ? "phone" : std::to_string(running) + " phones") +
             " in progress finish" + (running == 1 ? "es" : "") +
             " (Ctrl+C again stops each after its block)";
  }
  fleet.lead->log.Write(words);
  TellStation(fleet, words);
  ShowTally(fleet, false);
  station.watch->Wake();
}

std::vector<Phone*> PhonesNow(Fleet& fleet) {
  std::lock_guard<std::mutex> hold(fleet.lock);
  return fleet.phones;
}

void Stop(Fleet& fleet, StopSource source) {
  std::unique_lock<std::mutex> hold(fleet.lock);
  const uint32_t stops = ++fleet.stops;
  hold.unlock();
  // A station's first stop only closes it.
  const bool again = stops > (fleet.station != nullptr ? 2u : 1u);
  if (source == StopSource::INTERRUPT) {
    if (fleet.rows != nullptr) fleet.rows->CtrlCEchoed();
    fleet.lead->output.CtrlCEchoed();
  }
  hold.lock();
  const FleetStage stage = fleet.stage;
  if (stage == FleetStage::ASKING) fleet.stage = FleetStage::STOPPED_EARLY;
  hold.unlock();
  if (stage == FleetStage::ASKING) {
    FlashRun& lead = *fleet.lead;
    lead.log.Write("stop asked for by " + StopSourceWords(source));
    lead.frontEnd.Interrupt(source);
    // The question's end follows, on the thread that asks it.
    CancelAnswer();
    return;
  }
  if (stage != FleetStage::STARTED) return;
  if (fleet.station != nullptr && stops == 1) {
    CloseStation(fleet, "stop asked for by " + StopSourceWords(source));
    fleet.changed.notify_all();
    return;
  }
  const std::vector<Phone*> phones = PhonesNow(fleet);
  std::vector<Phone*> left;
  for (Phone* phone : phones) {
    std::lock_guard<std::mutex> using_(phone->use);
    if (phone->run == nullptr) continue;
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
      {
        std::lock_guard<std::mutex> held(phone->lock);
        phone->abandoned = true;
      }
      // Its installation returns soon, and its thread tells its end: its
      // reads and writes fail, its open tries end, its boot tool is ended.
      run.system.CancelTransport();
      left.push_back(phone);
    }
  }
  // Every phone left is cancelled before any boot tool is waited for.
  for (Phone* phone : left) {
    std::lock_guard<std::mutex> using_(phone->use);
    if (phone->run != nullptr) phone->run->system.WaitForBootTool();
  }
  fleet.changed.notify_all();
}

void OnSignal(Fleet& fleet, RunSignal signal) {
  switch (signal) {
    case RunSignal::HANG_UP: {
      // The terminal's end may be heard more than once; a phone a station
      // takes meanwhile is told by the one or the other, under the lock.
      std::vector<Phone*> phones;
      {
        std::lock_guard<std::mutex> hold(fleet.lock);
        if (fleet.hungUp.exchange(true)) return;
        phones = fleet.phones;
      }
      for (Phone* phone : phones) {
        std::lock_guard<std::mutex> using_(phone->use);
        if (phone->run == nullptr) continue;
        phone->run->log.Write(HANG_UP_WORDS);
        phone->run->output.TerminalGone();
      }
      fleet.lead->output.TerminalGone();
      // A station's rows outlive its phones' reporters.
      if (fleet.rows != nullptr) fleet.rows->TerminalGone();
      return;
    }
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
    if (fleet.station != nullptr) line.serial = phone->watched.serial;
    stopped = stopped || phone->stopAsked;
    failed = failed || result != PhoneResult::FLASHED;
    if (result == PhoneResult::FLASHED) ++flashed;
    if (line.device.size() > width) width = line.device.size();
    lines.push_back(line);
  }
  if (fleet.station != nullptr) {
    std::lock_guard<std::mutex> hold(fleet.lock);
    failed = failed || fleet.station->failed;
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
  const bool agreed = loaded && lead.frontEnd.MayFlash();
  std::unique_lock<std::mutex> hold(fleet.lock);
  const bool stopped = fleet.stage == FleetStage::STOPPED_EARLY;
  if (!stopped) fleet.stage = agreed ? FleetStage::STARTED : FleetStage::ENDED_EARLY;
  hold.unlock();
  if (stopped) {
    EndEarly(fleet);
    return false;
  }
  if (agreed) return true;
  fleet.leadEnding = Conclude(lead, false, false);
  return false;
}

void StartPhone(Fleet& fleet, Phone* phone) {
  phone->start = SteadyClock::now();
  phone->thread = std::thread([&fleet, phone] {
    const bool success = RunInstallSequence(phone->run->session);
    EndSession(phone->run->session);
    bool stoppedNow = false;
    {
      std::lock_guard<std::mutex> held(phone->lock);
      stoppedNow = phone->abandoned && !success;
    }
    ConcludePhone(fleet, *phone, success, stoppedNow);
    // A station goes on after its phones: each lets go of its device as it
    // ends. The phones named at start keep theirs until all have ended.
    if (fleet.station != nullptr) phone->system->CloseDevice();
    {
      std::lock_guard<std::mutex> hold(fleet.lock);
      {
        std::lock_guard<std::mutex> held(phone->lock);
        phone->returned = true;
      }
      fleet.changed.notify_all();
    }
    // The station's own thread frees what it used.
    if (fleet.station != nullptr) fleet.station->watch->Wake();
  });
}

void WaitForAll(Fleet& fleet) {
  std::unique_lock<std::mutex> hold(fleet.lock);
  while (!fleet.changed.wait_for(hold, REFRESH, [&fleet] { return AllEnded(fleet); })) {
    hold.unlock();
    for (Phone* phone : fleet.phones) {
      if (phone->run != nullptr) phone->run->output.Refresh();
    }
    if (fleet.rows != nullptr) fleet.rows->Refresh();
    hold.lock();
  }
}

int RunFleet(Fleet& fleet) {
  for (Phone* phone : fleet.phones) StartPhone(fleet, phone);
  WaitForAll(fleet);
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
    const std::string* serial = fleet.station != nullptr ? &phone.watched.serial : nullptr;
    phone.run->output.Add(MakeJsonReporter(stdout, StreamIsTerminal(stdout), phone.device, serial));
  }
}

// "flashed 12 · failed 1 · in progress 3 · waiting", or "· closed" once no
// new phones are taken.
std::string TallyLine(Fleet& fleet) {
  uint32_t flashed = 0;
  uint32_t failed = 0;
  uint32_t running = 0;
  for (Phone* phone : PhonesNow(fleet)) {
    std::lock_guard<std::mutex> hold(phone->lock);
    // Counted as ended once its line is above the tally.
    if (!phone->concluded || !phone->told) {
      ++running;
    } else if (ResultOf(phone->ending) == PhoneResult::FLASHED) {
      ++flashed;
    } else {
      ++failed;
    }
  }
  return "flashed " + std::to_string(flashed) + " \u00b7 failed " + std::to_string(failed) +
         " \u00b7 in progress " + std::to_string(running) + " \u00b7 " +
         (fleet.station->closed.load() ? "closed" : "waiting");
}

// On the terminal's last row whenever it changes; as a line only when a
// phone ends.
void ShowTally(Fleet& fleet, bool phoneEnded) {
  if (fleet.rows != nullptr) {
    fleet.rows->SetFooter(TallyLine(fleet));
  } else if (phoneEnded) {
    fleet.lead->output.Say(TallyLine(fleet));
  }
}

// A phone of the station that ended: its line, its record, the tally.
void StationPhoneEnded(Fleet& fleet, Phone& phone) {
  Station& station = *fleet.station;
  const PhoneResult result = ResultOf(phone.ending);
  StationEntry entry;
  entry.time = UtcTimeNow();
  entry.device = phone.watched.device;
  entry.usbId = phone.watched.usbId;
  entry.serial = phone.watched.serial;
  entry.result = ResultWord(result);
  entry.cause = phone.ending.cause;
  entry.bytes = phone.run->frontEnd.Facts().bytesSent;
  entry.elapsedMs = phone.elapsedMs;
  entry.package = station.package;
  entry.flashCfgSha256 = station.flashCfgSha256;
  std::lock_guard<std::mutex> hold(station.tellLock);
  // The record's own time, to the second.
  std::string line = entry.time.substr(11, 8) + "  " + entry.device + "  " +
                     (entry.serial.empty() ? phone.watched.portPath : entry.serial) + "  " +
                     entry.result + "  " + ElapsedText(entry.elapsedMs);
  if (!entry.cause.empty()) line += "  " + entry.cause;
  if (fleet.rows != nullptr) {
    fleet.rows->Drop(phone.row, line);
  } else {
    fleet.lead->output.Say(line);
  }
  {
    std::lock_guard<std::mutex> held(phone.lock);
    phone.told = true;
  }
  std::string problem;
  if (station.record != nullptr && !station.record->Add(entry, problem)) {
    fleet.lead->log.Write(problem);
    {
      std::lock_guard<std::mutex> held(fleet.lock);
      station.failed = true;
    }
    CloseStation(fleet, problem);
  }
  ShowTally(fleet, true);
}

// An arrival or a departure, for people and for scripts.
void TellPlug(Fleet& fleet, const WatchedPhone& watched, bool arrived) {
  const std::string who = watched.device + " (" + watched.usbId +
                          (watched.serial.empty() ? ", no serial, at " + watched.portPath
                                                  : ", serial " + watched.serial) +
                          ")";
  const std::string words = (arrived ? "plugged in: " : "unplugged: ") + who;
  fleet.lead->log.Write(words);
  TellStation(fleet, words);
  if (!fleet.station->options->json) return;
  auto text = [](const std::string& value) {
    return value.empty() ? JsonEvent() : JsonEvent(value);
  };
  const JsonEvent event = {{"event", arrived ? "arrived" : "departed"},
                           {"device", watched.device},
                           {"usbId", watched.usbId},
                           {"serial", text(watched.serial)},
                           {"portPath", text(watched.portPath)}};
  PutText(stdout, JsonLine(event));
  fflush(stdout);
}

// A station runs for hours: each phone that has returned lets go of its log,
// its device and the rest of its installation, keeping only its ending.
void ReleaseEnded(Fleet& fleet) {
  std::vector<Phone*> ended;
  {
    std::lock_guard<std::mutex> hold(fleet.lock);
    for (Phone* phone : fleet.phones) {
      std::lock_guard<std::mutex> held(phone->lock);
      if (phone->returned && phone->run != nullptr) ended.push_back(phone);
    }
  }
  for (Phone* phone : ended) {
    phone->thread.join();
    std::lock_guard<std::mutex> using_(phone->use);
    delete phone->run;
    phone->run = nullptr;
    delete phone->system;
    phone->system = nullptr;
  }
}

// A phone plugged in, on an installation of its own.
void TakePhone(Fleet& fleet, const WatchedPhone& watched) {
  Station& station = *fleet.station;
  FlashOptions own = *station.options;
  own.port = watched.named.port;
  own.usbId = watched.named.usbId;
  std::string problem;
  FlashSystem* system = MakeFlashSystem(own, true, problem);
  if (system == nullptr) {
    TellStation(fleet, watched.device + ": " + problem);
    return;
  }
  const uint32_t number = ++station.plugs;
  // Each plug has a log of its own, named after its place in the run.
  const std::string name = std::to_string(number) + "-" +
                           SafeName(watched.serial.empty() ? watched.portPath : watched.serial);
  InstallLog& log = system->OpenLog(own.logPath.empty() ? "" : PhoneLogPath(own.logPath, name),
                                    PhoneLogPath("", name));
  for (const std::string& line : system->AboutLines()) log.Write(line);
  log.Write("phone: " + watched.device + ", number " + std::to_string(number) + " of the station");
  Phone* phone = new Phone;
  phone->device = watched.device;
  phone->system = system;
  phone->watched = watched;
  phone->run = new FlashRun(*system, station.settings, log, *station.table);
  phone->run->packageFolder = station.packageFolder;
  SetUpInstallation(*phone->run, own.waitSeconds);
  phone->run->session.settings.layoutLoaded = true;
  if (fleet.rows != nullptr) phone->row = fleet.rows->Add(watched.device);
  ChoosePhoneOutput(*phone, phone->row, fleet, own.json);
  // A stop may have closed the station since the phone's arrival was told:
  // it is taken only while the station is open, as the stop's words count it.
  bool taken = false;
  bool hungUp = false;
  {
    std::lock_guard<std::mutex> hold(fleet.lock);
    taken = !station.closed.load();
    if (taken) fleet.phones.push_back(phone);
    hungUp = fleet.hungUp.load();
  }
  if (!taken) {
    const std::string words = watched.device + ": not taken, the station is closed";
    log.Write(words);
    if (fleet.rows != nullptr) {
      fleet.rows->Drop(phone->row, words);
    } else {
      fleet.lead->output.Say(words);
    }
    delete phone;
    return;
  }
  // A hang-up before the phone was among the fleet's is told here.
  if (hungUp) {
    log.Write(HANG_UP_WORDS);
    phone->run->output.TerminalGone();
  }
  StartPhone(fleet, phone);
  ShowTally(fleet, false);
}

int RunStation(Fleet& fleet) {
  Station& station = *fleet.station;
  std::string ids;
  for (const std::string& id : station.options->usbIds) ids += (ids.empty() ? "" : ", ") + id;
  TellStation(fleet, "Watching for phones with " + ids + "; Ctrl+C ends the station.");
  ShowTally(fleet, false);
  std::vector<WatchedPhone> arrived;
  std::vector<WatchedPhone> departed;
  while (!station.closed.load()) {
    const WatchWait wait = station.watch->Next(arrived, departed);
    ReleaseEnded(fleet);
    if (wait == WatchWait::FAILED) {
      {
        std::lock_guard<std::mutex> hold(fleet.lock);
        station.failed = true;
      }
      CloseStation(fleet, "devices can be heard no more: " + station.watch->problem());
      break;
    }
    for (const WatchedPhone& gone : departed) TellPlug(fleet, gone, false);
    for (const WatchedPhone& plugged : arrived) {
      if (station.closed.load()) break;
      TellPlug(fleet, plugged, true);
      TakePhone(fleet, plugged);
    }
  }
  WaitForAll(fleet);
  return 0;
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
  Fleet fleet;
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
  fleet.table = new PartitionTable{};
  PartitionTable& table = *fleet.table;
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
      [&fleet] {
        if (!MayFlashAll(fleet)) return 1;
        return RunFleet(fleet);
      },
      [&fleet](RunSignal signal) { OnSignal(fleet, signal); });
  if (early != 0) return fleet.leadEnding.result.exitCode;
  // Installations a stop left where they stood return soon: their threads
  // are joined as the fleet goes.
  return several ? EndOfAll(fleet, options.json) : fleet.phones.front()->ending.result.exitCode;
}

int WatchPhones(const FlashOptions& given, PhoneWatch& watch) {
  // Each phone's system is made once the package folder has been entered: a
  // package named from where the user is is named in full first.
  FlashOptions options = given;
  options.packageFolder = FromWhereTheUserIs(given.packageFolder);
  // The station outlives the fleet, whose end joins the phones' threads.
  Station station;
  Fleet fleet;
  fleet.station = &station;
  station.options = &options;
  station.watch = &watch;
  std::string problem;
  // The lead's own system, never installed, is told of the first id.
  FlashOptions lead = options;
  lead.usbId = options.usbIds.front();
  FlashSystem* system = MakeFlashSystem(lead, true, problem);
  if (system == nullptr) return EndBeforeTheRun(EXIT_USAGE, problem, options.json);
  fleet.leadSystem = system;
  if (!options.recordPath.empty()) {
    station.record = new StationRecord;
    if (!station.record->Open(options.recordPath, problem)) {
      return EndBeforeTheRun(EXIT_USAGE, problem, options.json);
    }
  }
  station.package = options.packageFolder;
  if (!EnterPackageFolder(options.packageFolder)) {
    return EndBeforeTheRun(EXIT_USAGE, "cannot enter the package folder " + options.packageFolder,
                           options.json);
  }
  std::error_code unknown;
  station.packageFolder = std::filesystem::current_path(unknown).u8string();
  station.table = new PartitionTable{};

  ConsoleSettings settings;
  settings.yes = options.yes;
  settings.inputIsTerminal = InputIsTerminal();
  settings.waitSeconds = options.waitSeconds;
  // The question speaks of phones: every one plugged in is erased.
  settings.phones = 2;
  station.settings = settings;
  station.settings.phones = 1;
  station.settings.yes = true;

  InstallLog& log =
      system->OpenLog(options.logPath.empty() ? "" : PhoneLogPath(options.logPath, "station"),
                      PhoneLogPath("", "station"));
  for (const std::string& line : system->AboutLines()) log.Write(line);
  log.Write("a station for the phones of " + std::to_string(options.usbIds.size()) + " ids");
  fleet.lead = new FlashRun(*system, settings, log, *station.table);
  fleet.lead->packageFolder = station.packageFolder;
  SetUpInstallation(*fleet.lead, options.waitSeconds);
  station.flashCfgSha256 = LayoutSha256(*system->Services(fleet.lead->prompt).layoutFiles);
  ChooseOutput(fleet.lead->output, options.json);
  fleet.lead->frontEnd.questionStream = QuestionStream();
  FILE* text = options.json ? stderr : stdout;
  if (TerminalMovesCursor(text)) fleet.rows = new PhoneRows(text, {});

  const int early = RunInterruptible(
      [&fleet] {
        if (!MayFlashAll(fleet)) return 1;
        return RunStation(fleet);
      },
      [&fleet](RunSignal signal) { OnSignal(fleet, signal); });
  if (early != 0) return fleet.leadEnding.result.exitCode;
  return EndOfAll(fleet, options.json);
}
