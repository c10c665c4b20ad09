/*
 * Flashes several phones from one command. RunSeveralPhones makes a system for each phone, enters
 * the package folder, loads one layout and asks one question; after that each phone has its own
 * FlashRun and detached thread. Threads and signals meet in the shared Fleet: a thread records its
 * phone's ending, or a stop marks the phone abandoned, and the wait is over when either holds for
 * every phone. Where both locks are held, the fleet's is taken before a phone's. EndOfAll turns
 * the endings into a table, an optional JSON summary and the exit status.
 */
#include "cli/several_phones.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

// One phone's installation and how far it got. The run and what it refers
// to are never freed, as for one phone: an abandoned installation's thread
// may still use them when the program ends.
struct Phone {
  std::string device;
  FlashSystem* system = nullptr;
  FlashRun* run = nullptr;
  SteadyClock::time_point start;
  std::mutex lock;  // between the phone's thread and a stop that abandons it
  // Once this is true, ending and elapsedMs are final: ConcludePhone writes them under the lock
  // before setting it.
  bool concluded = false;
  // Set by a stop that does not wait for the installation. The phone's thread may still conclude
  // afterwards; with both flags true, concluded counts.
  bool abandoned = false;
  FlashEnding ending;
  uint64_t elapsedMs = 0;
};

// Everything the phones share, and the wait for their ends.
struct Fleet {
  std::vector<Phone*> phones;
  FlashOutput output;  // the layout and the end of all
  // Stays null when the text stream's terminal cannot move its cursor; each phone then reports in
  // plain lines.
  PhoneRows* rows = nullptr;
  std::mutex lock;
  std::condition_variable changed;
  uint32_t stops = 0;
};

// Works byte by byte, so a character of several bytes becomes several '-'. Leading '-' are
// dropped: "/dev/ttyUSB0" gives "dev-ttyUSB0". A name with nothing else left, or an empty one,
// becomes "phone".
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
  // The first caller decides the ending; a later one, from the thread or from the stop, changes
  // nothing.
  if (phone.concluded) return;
  phone.ending = Conclude(*phone.run, success, stoppedNow);
  phone.elapsedMs = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - phone.start)
          .count());
  phone.concluded = true;
}

// Runs as the wait's condition with the fleet's lock held and takes each phone's lock inside it.
// Code holding a phone's lock must therefore not ask for the fleet's, or the two could block each
// other.
bool AllEnded(Fleet& fleet) {
  for (Phone* phone : fleet.phones) {
    std::lock_guard<std::mutex> hold(phone->lock);
    if (!phone->concluded && !phone->abandoned) return false;
  }
  return true;
}

void OnSignal(Fleet& fleet, RunSignal signal) {
  // A hang-up is not a stop: it is not counted in stops and leaves the installations running, only
  // without their terminal.
  if (signal == RunSignal::HANG_UP) {
    for (Phone* phone : fleet.phones) {
      phone->run->log.Write(
          "the terminal went away (SIGHUP): the installation goes on, and tells its end in this "
          "log only");
      phone->run->output.TerminalGone();
    }
    fleet.output.TerminalGone();
    return;
  }
  const StopSource source = signal == RunSignal::INTERRUPT   ? StopSource::INTERRUPT
                            : signal == RunSignal::TERMINATE ? StopSource::TERMINATE
                                                             : StopSource::CONSOLE_CLOSED;
  std::unique_lock<std::mutex> hold(fleet.lock);
  // Counted once per signal, not per phone, so that a second stop of whatever kind abandons all
  // phones still running.
  const bool again = ++fleet.stops > 1;
  hold.unlock();
  if (source == StopSource::INTERRUPT) {
    if (fleet.rows != nullptr) fleet.rows->CtrlCEchoed();
    fleet.output.CtrlCEchoed();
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
    const bool now = run.frontEnd.Interrupt(source) == StopAction::STOP_NOW || again;
    std::lock_guard<std::mutex> held(phone->lock);
    // The lock was released since the check above, so the phone may have concluded in between;
    // RunSeveralPhones looks at concluded first and keeps that ending.
    if (now) phone->abandoned = true;
  }
  fleet.changed.notify_all();
}

std::string ResultWord(const FlashEnding& ending) {
  if (ending.result.success) return "flashed";
  return ending.result.exitCode == EXIT_INTERRUPTED ? "stopped" : "failed";
}

// Tenths below a minute, whole seconds from there on: 7500 gives "7.5 s", while 80500 is passed on
// as 80 and gives "1 min 20 s".
std::string ElapsedText(uint64_t milliseconds) {
  if (milliseconds >= 60000) return DurationText(milliseconds / 1000);
  char text[16];
  snprintf(text, sizeof text, "%.1f s", static_cast<double>(milliseconds) / 1000.0);
  return text;
}

// The cause of a failure in one sentence: the report's first line, less its
// "Failed: ".
std::string CauseOf(const FlashEnding& ending) {
  if (ending.result.success) return std::string();
  const std::string& text = ending.result.text;
  // Without a line break find returns npos and the whole text is taken. A first line that lacks
  // the head is kept as it is.
  std::string first = text.substr(0, text.find('\n'));
  const std::string head = "Failed: ";
  if (first.compare(0, head.size(), head) == 0) first = first.substr(head.size());
  return first;
}

// The table people read at the end, and the summary for scripts.
int EndOfAll(Fleet& fleet, bool json) {
  std::vector<PhoneSummary> lines;
  bool stopped = false;
  bool failed = false;
  // The length of "DEVICE", so that the heading fits its column even when all device names are
  // shorter.
  size_t width = 6;
  for (Phone* phone : fleet.phones) {
    PhoneSummary line;
    line.device = phone->device;
    line.result = ResultWord(phone->ending);
    line.exitCode = phone->ending.result.exitCode;
    line.elapsedMs = phone->elapsedMs;
    line.cause = CauseOf(phone->ending);
    line.logPath = phone->ending.result.logPath;
    stopped = stopped || phone->run->frontEnd.stopRequested() != StopSource::NONE;
    failed = failed || !phone->ending.result.success;
    if (line.device.size() > width) width = line.device.size();
    lines.push_back(line);
  }
  // A stop outranks a failure: one phone with a stop requested makes the whole run
  // EXIT_INTERRUPTED, even if others failed or that phone was still flashed.
  const int exitCode = stopped ? EXIT_INTERRUPTED : failed ? EXIT_FAILED : EXIT_FLASHED;
  auto column = [](std::string text, size_t size) {
    text.resize(size, ' ');
    return text;
  };
  std::string table = column("DEVICE", width) + "  RESULT   TIME        CAUSE\n";
  uint32_t flashed = 0;
  for (const PhoneSummary& line : lines) {
    if (line.result == "flashed") ++flashed;
    std::string row = column(line.device, width) + "  " + column(line.result, 7) + "  " +
                      column(ElapsedText(line.elapsedMs), 10) + "  " + line.cause;
    while (!row.empty() && row.back() == ' ') row.pop_back();
    table += row + "\n";
  }
  table += std::to_string(flashed) + " of " + std::to_string(lines.size()) + " phones flashed.";
  FlashEnding ending;
  ending.result.success = exitCode == EXIT_FLASHED;
  ending.result.exitCode = exitCode;
  ending.result.text = table;
  if (fleet.rows != nullptr) {
    fleet.rows->End(table + "\n");
  } else {
    fleet.output.Say(table);
  }
  if (json) fputs(JsonLine(SummaryEvent(lines, exitCode)).c_str(), stdout);
  fflush(stdout);
  return exitCode;
}

// An end before any phone was written to: the words, and a result line for
// a script.
int EndBeforeThePhones(Fleet& fleet, int exitCode, const std::string& text) {
  FlashEnding ending;
  ending.result.exitCode = exitCode;
  ending.result.cancelled = false;
  ending.result.text = text;
  fleet.output.End(ending);
  return exitCode;
}

// The user's yes before every phone is erased; the exit status when there is
// none, 0 when flashing may go on.
int AskForAll(Fleet& fleet, const FlashOptions& options) {
  if (options.yes) return EXIT_FLASHED;
  FILE* question = QuestionStream();
  if (!InputIsTerminal() || question == nullptr) {
    return EndBeforeThePhones(fleet, EXIT_USAGE,
                              "Flashing erases the phones, and there is no terminal to ask: run "
                              "with --yes to flash without asking. Nothing was sent to any phone.");
  }
  fprintf(question,
          "Flashing erases all %zu phones and writes the partitions above. Flash them now? [y/N] ",
          fleet.phones.size());
  fflush(question);
  std::string answer;
  const bool answered = ReadAnswerLine(answer);
  // At the end of input nobody pressed Enter, so the question's line is ended here.
  if (!answered) fputc('\n', question);
  if (answered &&
      (answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes" || answer == "YES")) {
    return EXIT_FLASHED;
  }
  return EndBeforeThePhones(fleet, EXIT_FAILED, "Not flashed: nothing was sent to any phone.");
}

// The layout, loaded once for all phones; the exit status when it cannot be
// flashed, 0 otherwise.
int LoadTheLayout(Fleet& fleet, FlashSystem& system, PartitionTable& table) {
  static NoLog noLog;
  // Services takes a boot tool, but only its layoutFiles are used here, so no command is ever run
  // on this one.
  PromptBootTool unused(fleet.output);
  ErrorLog errors{};
  LayoutDiagnostics diagnostics{};
  if (!LoadPartitionLayoutFrom(system.Services(unused).layoutFiles, table, errors, &diagnostics)) {
    // A diagnostic with a message is shown by the output itself; without one, the reason has to
    // come from the error log, which is read before it is cleared.
    if (diagnostics.message != nullptr) fleet.output.LayoutRejected(diagnostics);
    std::string text = "Nothing was sent to any phone.";
    if (diagnostics.message == nullptr) text = FailureSentence(errors) + "\n" + text;
    ClearErrorLog(errors);
    if (diagnostics.physicalLine == 0) {
      std::error_code unknown;
      text = "Looked for " + std::filesystem::current_path(unknown).u8string() +
             "/flash.cfg: run orlix-flash in the package folder or give PACKAGE_DIR.\n" + text;
    }
    return EndBeforeThePhones(fleet, EXIT_FAILED, text);
  }
  fleet.output.LayoutAccepted(table);
  if (table.count == 0) {
    return EndBeforeThePhones(
        fleet, EXIT_FAILED,
        "The layout has no partitions: flashing it would erase the phones' partition layouts and "
        "write nothing. Nothing was sent to any phone.");
  }
  return EXIT_FLASHED;
}

// The row is the phone's index in fleet.phones, the same order in which PhoneRows was given the
// devices. With json, text moves to stderr and leaves stdout to the events.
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
    // One clash renames all phones, not just the two: "/dev/ttyUSB0" and "/tmp/ttyUSB0" share
    // "ttyUSB0", so the names become "dev-ttyUSB0" and "tmp-ttyUSB0".
    for (size_t i = 0; i < devices.size(); ++i) names[i] = SafeName(devices[i]);
  }
  return names;
}

std::string PhoneLogPath(const std::string& chosen, const std::string& name) {
  const std::string path = chosen.empty() ? std::string(INSTALL_LOG_NAME) : chosen;
  const size_t slash = path.find_last_of("/\\");
  const size_t dot = path.rfind('.');
  // A dot counts as the start of an extension only inside the last path part and not as its first
  // character. For the name "a", "logs/run.txt" gives "logs/run-a.txt", "v1.2/run" gives
  // "v1.2/run-a" and "logs/.run" gives "logs/.run-a".
  const size_t at = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)
                        ? dot
                        : path.size();
  return path.substr(0, at) + "-" + name + path.substr(at);
}

int RunSeveralPhones(const FlashOptions& options, const std::vector<NamedPhone>& named) {
  // Never freed, because detached threads may outlive this function. Being static, it can also be
  // used in the thread's lambda, which captures only its phone.
  static Fleet& fleet = *new Fleet;
  std::set<std::string> seen;
  for (const NamedPhone& one : named) {
    if (!seen.insert(one.name()).second) {
      return EndBeforeTheRun(EXIT_USAGE, one.name() + " is named twice", options.json);
    }
  }
  // Every phone is checked before the layout is loaded or anything is asked, so one bad port ends
  // the run early. No output has been chosen yet, hence EndBeforeTheRun.
  for (const NamedPhone& one : named) {
    FlashOptions own = options;
    own.port = one.port;
    own.usbId = one.usbId;
    std::string problem;
    FlashSystem* system = MakeFlashSystem(own, true, problem);
    if (system == nullptr) return EndBeforeTheRun(EXIT_USAGE, problem, options.json);
    Phone* phone = new Phone;
    phone->device = one.name();
    phone->system = system;
    fleet.phones.push_back(phone);
    if (!system->CheckPort(problem)) return EndBeforeTheRun(EXIT_USAGE, problem, options.json);
  }
  if (!EnterPackageFolder(options.packageFolder)) {
    return EndBeforeTheRun(EXIT_USAGE, "cannot enter the package folder " + options.packageFolder,
                           options.json);
  }

  std::vector<std::string> devices;
  for (Phone* phone : fleet.phones) devices.push_back(phone->device);
  // Comes before the layout is loaded, since LoadTheLayout and AskForAll report their ends through
  // this output.
  ChooseOutput(fleet.output, options.json);
  FILE* text = options.json ? stderr : stdout;
  if (TerminalMovesCursor(text)) fleet.rows = new PhoneRows(text, devices);
  PartitionTable& table = *new PartitionTable{};
  // One layout serves all phones, so the first phone's system loads it; this needs at least one
  // phone in the list.
  int early = LoadTheLayout(fleet, *fleet.phones.front()->system, table);
  if (early == EXIT_FLASHED) early = AskForAll(fleet, options);
  if (early != EXIT_FLASHED) return early;

  ConsoleSettings settings;
  // AskForAll, or --yes, has already given the one consent for all phones.
  settings.yes = true;
  settings.inputIsTerminal = InputIsTerminal();
  settings.waitSeconds = options.waitSeconds;
  static NoLog noLog;
  std::error_code unknown;
  const std::string packageFolder = std::filesystem::current_path(unknown).u8string();
  const std::vector<std::string> logNames = PhoneLogNames(devices);
  // All runs are built before RunInterruptible starts, because OnSignal uses the run of every
  // phone.
  for (size_t i = 0; i < fleet.phones.size(); ++i) {
    Phone& phone = *fleet.phones[i];
    const std::string chosen =
        options.logPath.empty() ? std::string() : PhoneLogPath(options.logPath, logNames[i]);
    InstallLog* log = phone.system->OpenLog(chosen, PhoneLogPath("", logNames[i]));
    // A log that cannot be opened does not keep its phone from being flashed.
    if (log == nullptr) log = &noLog;
    for (const std::string& line : phone.system->AboutLines()) log->Write(line);
    log->Write("phone: " + phone.device + ", one of " + std::to_string(fleet.phones.size()));
    phone.run = new FlashRun(*phone.system, settings, *log, table);
    phone.run->packageFolder = packageFolder;
    ChoosePhoneOutput(phone, i, fleet, options.json);
    SetUpInstallation(*phone.run, options.waitSeconds);
    phone.run->session.settings.layoutLoaded = true;
  }

  RunInterruptible(
      [&] {
        for (Phone* phone : fleet.phones) {
          phone->start = SteadyClock::now();
          // Detached rather than joined: a join would wait for an installation that a stop has
          // abandoned.
          std::thread([phone] {
            const bool success = RunInstallSequence(phone->run->session);
            ConcludePhone(*phone, success, false);
            // The waiter holds this lock while it checks the phones, so taking it here keeps the
            // notification from falling between that check and its sleep.
            std::lock_guard<std::mutex> hold(fleet.lock);
            fleet.changed.notify_all();
          }).detach();
        }
        std::unique_lock<std::mutex> hold(fleet.lock);
        fleet.changed.wait(hold, [] { return AllEnded(fleet); });
        return 0;
      },
      [&](RunSignal signal) { OnSignal(fleet, signal); });

  bool leftRunning = false;
  for (Phone* phone : fleet.phones) {
    bool abandoned;
    {
      std::lock_guard<std::mutex> hold(phone->lock);
      abandoned = !phone->concluded && phone->abandoned;
    }
    if (!abandoned) continue;
    leftRunning = true;
    phone->system->WaitForBootTool();
    // If the phone's own thread concluded during the wait for the boot tool, this call changes
    // nothing. Either way the phone has an ending before EndOfAll reads it without a lock.
    ConcludePhone(*phone, false, true);
  }
  const int exitCode = EndOfAll(fleet, options.json);
  if (leftRunning) {
    // Installations left where they stand still run: the program ends now.
    fflush(stdout);
    fflush(stderr);
    // Skips the destructors of static objects that the remaining threads may still use. It need
    // not flush the streams either, so that is done before.
    std::_Exit(exitCode);
  }
  return exitCode;
}
