/*
 * Turns the command line into a PhoneOptions through CLI11 and tells the caller whether to run,
 * print text or stop. ParsePhoneOptions builds the app, lets OptionTable register the options,
 * then parses; the callbacks convert their text with the small parsers defined first and write
 * straight into the caller's PhoneOptions. A value they reject leaves through Refuse as an
 * exception, which ParsePhoneOptions turns into a message and an ERROR outcome. Checks that need
 * the complete command line, such as a missing route, follow the parse, and the Wine prefix is
 * settled last.
 */
#include "tools/virtual-phone/phone_options.h"

#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdlib>
#include <functional>

#include "orlix_version.h"

namespace {

const char DESCRIPTION[] =
    R"(Plays the phone's boot loader for one installation: answers the installer's
"STR!", receives and checks the layout block and every data block, writes the
flashed partitions into a folder and reports what it saw.)";

// The exit status table puts the EXIT_ constants of phone_options.h into words, so a change to
// either must be made in both.
const char FOOTER[] =
    R"(STEP is one of rdy, did, did-status, cfn, cfn-status, nxt[:P[:B]], ebk[:P[:B]],
ebk-status[:P[:B]], pfm[:P], eof, eof-status. NAME-status is the status word
that follows NAME's marker. P is the table index of a partition, B a block
index within it; an omitted index matches any. --garbage, --split and --delay
act at every matching step, --silent, --hangup and --unplug at the first.

--hangup closes the phone's end: on --tty the host sees only silence (the
cable stays), on --functionfs the gadget leaves the bus. --unplug pulls the
cable with the caller's command, for example
  --unplug nxt:0:1 --unplug-command "tools/usb-vm/gadget.sh unbind kestrel"

Status words are decimal or 0x-prefixed hexadecimal, 0 to 4294967295.

Exit status:
  0  the installation completed as the phone saw it ("EOF!" with status 1 sent)
  1  it did not: refused, fault injected, protocol error, time-out, installer gone
  2  bad command line
  3  set-up failed (pseudo-terminal, link, terminal, FunctionFS, port, output
     folder, summary file))";

const char ROUTE[] = "Route (exactly one)";
const char OUTPUT[] = "Output";
const char LIMITS[] = "Time limits in seconds (fractions allowed)";
const char FAULTS[] = "Faults (repeatable; STEP names a place where the phone speaks)";

// Shared by two messages: Choose refuses a second route with it, ParsePhoneOptions a command line
// without one.
const char CHOOSE_ROUTE[] = "--serial NN, --link PATH, --tty PATH, --functionfs DIR or --tcp PORT";

// Takes digits only, with an optional 0x in front, so the signs, blanks and trailing text that
// strtoull would tolerate are refused. A leading zero does not mean octal: "010" is 10. On failure
// value keeps what it had.
bool ParseU32(const std::string& text, uint32_t& value) {
  // A bare "0x" is too short to count as hexadecimal; it goes on as decimal and fails at the x.
  bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  // The length limit keeps strtoull from overflowing: ten decimal digits are at most 9999999999,
  // which fits 64 bits. It counts leading zeros too, so eleven digits are refused whatever their
  // value.
  if (digits.empty() || digits.size() > (hex ? 8u : 10u)) return false;
  for (char c : digits) {
    bool ok = (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
    if (!ok) return false;
  }
  unsigned long long v = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
  // Only decimal text can fail here, as eight hexadecimal digits end at 0xFFFFFFFF: "4294967295"
  // passes, "4294967296" does not.
  if (v > 0xFFFFFFFFull) return false;
  value = static_cast<uint32_t>(v);
  return true;
}

bool ParseSeconds(const std::string& text, double& value) {
  // Without this check empty text would pass as 0, because strtod converts nothing and leaves end
  // at the terminating zero.
  if (text.empty()) return false;
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  // The whole text must be used up, so "5s" fails at the s. strtod also reads "inf" and "nan",
  // which isfinite turns away. value has been overwritten by now even when the result is false.
  return *end == 0 && std::isfinite(value) && value >= 0 && value <= 1e7;
}

// Values are checked while CLI11 reads them, in command-line order; a bad one
// ends the parse with CLI11's ValidationError.
[[noreturn]] void Refuse(const std::string& option, const std::string& why) {
  throw CLI::ValidationError(option, why);
}

// Returns only with a valid number; bad text leaves through Refuse, so callers need no check of
// their own. Seconds and StepOf work the same way.
uint32_t StatusWord(const std::string& option, const std::string& text) {
  uint32_t status = 0;
  if (!ParseU32(text, status)) Refuse(option, "bad status word \"" + text + "\"");
  return status;
}

double Seconds(const std::string& option, const std::string& text) {
  double seconds = 0;
  if (!ParseSeconds(text, seconds)) Refuse(option, "bad number of seconds");
  return seconds;
}

StepPoint StepOf(const std::string& option, const std::string& text) {
  StepPoint point;
  std::string why;
  if (!ParseStepPoint(text, point, why)) Refuse(option, why);
  return point;
}

// "STEP=VALUE", or "STEP" when the value may be left out.
void SplitAssignment(const std::string& option, const std::string& text, bool valueRequired,
                     std::string& step, std::string& value) {
  // Splits at the first '=': "nxt:0:1=16" gives step "nxt:0:1" and value "16". Without '=' the
  // step is the whole text, since substr with npos runs to the end.
  size_t eq = text.find('=');
  step = text.substr(0, eq);
  value = eq == std::string::npos ? "" : text.substr(eq + 1);
  if (eq == std::string::npos && valueRequired) Refuse(option, "expected STEP=VALUE");
  // "STEP=" is refused even where the value is optional, so an empty value handed back means that
  // it was left out.
  if (eq != std::string::npos && value.empty()) Refuse(option, "empty value");
}

// Holds references only. The callbacks it registers capture this or pointers into options_, so the
// table and the options must both live until the parse is over.
class OptionTable {
 public:
  OptionTable(CLI::App& app, PhoneOptions& options) : app_(app), options_(options) {}

  void DefineAll() {
    DefineRoutes();
    DefineOutput();
    DefineLimits();
    DefineFaults();
  }

 private:
  CLI::App& app_;
  PhoneOptions& options_;

  // Every option takes one value and is read when it appears: a repeated
  // setting takes the last value, a repeated fault adds one more.
  void Add(const char* name, const char* valueName, const char* group, const char* help,
           std::function<void(const std::string& name, const std::string& value)> take) {
    // The callback keeps its own copy of the name, to pass on for messages and fault reports.
    std::string option = name;
    // Without trigger_on_parse CLI11 would hold the text back until the end of the parse and
    // refuse a second one for an option that takes a single value.
    app_.add_option_function<std::string>(
            name, [option, take](const std::string& text) { take(option, text); }, help)
        ->type_name(valueName)
        ->group(group)
        ->trigger_on_parse();
  }

  // Unlike other settings a route cannot be repeated, not even the same one: "--serial 1 --serial
  // 2" is refused. --serial and --link both choose SERIAL, so this also keeps those two apart.
  void Choose(const std::string& option, Route route) {
    if (options_.route != Route::NONE) {
      Refuse(option, std::string("choose one route: ") + CHOOSE_ROUTE);
    }
    options_.route = route;
  }

  // Appends in command-line order. Callers pass 0 for value or seconds where the kind has no use
  // for it. The option text is put together again for the reports, as in "--delay cfn=2", and the
  // final 0 starts the count of times the fault took effect.
  void AddFault(FaultKind kind, StepPoint at, uint32_t value, double seconds,
                const std::string& name, const std::string& text) {
    options_.faults.push_back({kind, at, value, seconds, name + " " + text, 0});
  }

  void DefineRoutes() {
    Add("--serial", "NN", ROUTE,
        "serial route: a pseudo-terminal linked into the Wine prefix\n"
        "as dosdevices/wceusbsh0NN, seen as \\\\.\\WCEUSBSH0NN (NN 0..31)",
        [this](const std::string& name, const std::string& text) {
          uint32_t number = 0;
          // ParseU32 takes hexadecimal here as well, so 0x1F is 31, the highest number allowed.
          if (!ParseU32(text, number) || number > 31) Refuse(name, "NN is 0 to 31");
          Choose(name, Route::SERIAL);
          options_.serialNumber = static_cast<int>(number);
        });
    // Does not choose a route by itself. ResolvePrefix takes an empty DIR as not given.
    Add("--prefix", "DIR", ROUTE, "Wine prefix of --serial (default $WINEPREFIX, else ~/.wine)",
        [this](const std::string&, const std::string& text) { options_.prefix = text; });
    Add("--link", "PATH", ROUTE,
        "serial route without Wine: the pseudo-terminal's slave is\n"
        "presented as the symbolic link PATH (refused when PATH exists,\n"
        "unless it is a link a killed phone left); removed at the end",
        [this](const std::string& name, const std::string& text) {
          // An empty path must not get through: a non-empty linkPath is what tells ResolvePrefix
          // that --link and not --serial chose the serial route.
          if (text.empty()) Refuse(name, "empty path");
          Choose(name, Route::SERIAL);
          options_.linkPath = text;
        });
    Add("--tty", "PATH", ROUTE,
        "serial route on an existing terminal, such as an ACM\n"
        "gadget's /dev/ttyGS0: opened in raw mode, its settings\n"
        "given back at the end; nothing is made or linked",
        [this](const std::string& name, const std::string& text) {
          if (text.empty()) Refuse(name, "empty path");
          Choose(name, Route::TTY);
          options_.ttyPath = text;
        });
    Add("--functionfs", "DIR", ROUTE,
        "USB bulk route through the FunctionFS instance mounted at\n"
        "DIR: writes the descriptors (one vendor interface, bulk IN\n"
        "and OUT) to DIR/ep0, then serves ep1 and ep2; the installer\n"
        "must send SET_CONTROL_LINE_STATE 3 before its first byte.\n"
        "Closing ep0 at the end takes the gadget off the bus.",
        [this](const std::string& name, const std::string& text) {
          if (text.empty()) Refuse(name, "empty path");
          Choose(name, Route::FUNCTIONFS);
          options_.functionFsDir = text;
        });
    Add("--tcp", "PORT", ROUTE,
        "WinUSB route: listen on 127.0.0.1:PORT for the stand-in\n"
        "winusb.dll (0 takes a free port). A connection that ends\n"
        "before \"STR!\" is a failed open: the next one is taken.",
        [this](const std::string& name, const std::string& text) {
          uint32_t number = 0;
          // The upper bound also keeps the cast to uint16_t below from losing bits; 0 is let
          // through because it asks for a free port.
          if (!ParseU32(text, number) || number > 65535) Refuse(name, "bad port");
          Choose(name, Route::TCP);
          options_.port = static_cast<uint16_t>(number);
        });
  }

  void DefineOutput() {
    Add("--out", "DIR", OUTPUT,
        "write each flashed partition to DIR/NAME.img (DIR is created;\n"
        "names are made safe: other bytes than letters, digits, '-',\n"
        "'_' and inner dots become %XX, clashes get ~2, ~3, ...)",
        [this](const std::string&, const std::string& text) { options_.outDir = text; });
    Add("--summary", "FILE", OUTPUT, "write a JSON summary of the installation",
        [this](const std::string&, const std::string& text) { options_.summaryFile = text; });
    Add("--ready-file", "FILE", OUTPUT,
        "written once the link or port exists, one line:\n"
        "\"serial LINK PTY DEVICE\" (--serial), \"serial PATH PTY\"\n"
        "(--link), \"tty PATH\", \"functionfs DIR\" (the gadget may\n"
        "be bound now) or \"tcp 127.0.0.1 PORT\" (the same line is\n"
        "printed after \"ready: \")",
        [this](const std::string&, const std::string& text) { options_.readyFile = text; });
    // A flag without a value does not fit Add, so CLI11 sets the bool itself.
    app_.add_flag("--verbose", options_.verbose, "print every step of the conversation")
        ->group(OUTPUT);
  }

  void DefineLimits() {
    // Ties each option to the field it sets. The defaults named in the help texts repeat the
    // initialisers in PhoneOptions and must be changed together with them.
    struct Limit {
      const char* name;
      double* target;
      const char* help;
    } limits[] = {
        {"--connect-timeout", &options_.connectTimeout,
         "wait at most S for the installer's \"STR!\" (default 600)"},
        {"--step-timeout", &options_.stepTimeout,
         "wait at most S for each thing the installer must send\n"
         "next, counted from its last byte (default 60)"},
        {"--timeout", &options_.timeout, "end the whole run after S (default 3600)"},
    };
    for (const Limit& limit : limits) {
      // The callback runs during the parse, when limits no longer exists, so it captures this
      // pointer by value and not the loop's limit. The pointer leads into options_, which is still
      // there.
      double* target = limit.target;
      Add(limit.name, "S", LIMITS, limit.help,
          [target](const std::string& name, const std::string& text) {
            *target = Seconds(name, text);
          });
    }
  }

  void DefineFaults() {
    struct Status {
      const char* name;
      Step step;
      const char* help;
    } statuses[] = {
        {"--did-status", Step::DEVICE_ID_STATUS, "status word after \"DID!\" (default 1)"},
        {"--cfn-status", Step::CONFIG_DONE_STATUS,
         "status word after \"CFN!\" instead of the phone's verdict"},
    };
    for (const Status& s : statuses) {
      // Copied for the same reason as the pointers in DefineLimits: statuses is gone by the time
      // the callback runs.
      Step step = s.step;
      Add(s.name, "N", FAULTS, s.help,
          [this, step](const std::string& name, const std::string& text) {
            // These options name no partition or block, so both indexes are ANY_INDEX.
            AddFault(FaultKind::STATUS, {step, ANY_INDEX, ANY_INDEX}, StatusWord(name, text), 0,
                     name, text);
          });
    }
    Add("--ebk-status", "P:B=N", FAULTS, "status word after \"EBK!\" of block B of table entry P",
        [this](const std::string& name, const std::string& text) {
          std::string where, status;
          SplitAssignment(name, text, true, where, status);
          // The option's text holds the indexes only, so the step name is put in front to reuse
          // the STEP syntax: "0:2=5" becomes "ebk-status:0:2" with status 5.
          StepPoint point = StepOf(name, "ebk-status:" + where);
          // The STEP syntax lets the block be left out and then means any block; this option
          // insists on one.
          if (point.block == ANY_INDEX) Refuse(name, "expected P:B=N");
          AddFault(FaultKind::STATUS, point, StatusWord(name, status), 0, name, text);
        });
    Add("--eof-status", "N", FAULTS, "status word after \"EOF!\" (default 1)",
        [this](const std::string& name, const std::string& text) {
          AddFault(FaultKind::STATUS, {Step::END_STATUS, ANY_INDEX, ANY_INDEX},
                   StatusWord(name, text), 0, name, text);
        });
    Add("--silent", "STEP", FAULTS,
        "stop answering at STEP; keep the link open until the\n"
        "installer hangs up or --silence-hold passes, then hang up",
        [this](const std::string& name, const std::string& text) {
          AddFault(FaultKind::SILENT, StepOf(name, text), 0, 0, name, text);
        });
    Add("--silence-hold", "S", FAULTS, "how long a silent phone keeps the link (default 30)",
        [this](const std::string& name, const std::string& text) {
          options_.silenceHold = Seconds(name, text);
        });
    Add("--silence-filler", "S", FAULTS,
        "while silent, send a filler byte (\".\") every S seconds,\n"
        "as a noisy line would; never a marker",
        [this](const std::string& name, const std::string& text) {
          options_.silenceFiller = Seconds(name, text);
          // 0 is the default and stands for no filler at all, so it cannot serve as an interval.
          // The field has been set already, but Refuse ends the parse with an error.
          if (options_.silenceFiller <= 0) Refuse(name, "expected seconds above 0");
        });
    Add("--hangup", "STEP", FAULTS, "close the link at STEP instead of answering",
        [this](const std::string& name, const std::string& text) {
          AddFault(FaultKind::HANG_UP, StepOf(name, text), 0, 0, name, text);
        });
    Add("--unplug", "STEP", FAULTS,
        "pull the cable at STEP instead of answering: run\n"
        "--unplug-command, then hang up (result \"unplugged\")",
        [this](const std::string& name, const std::string& text) {
          AddFault(FaultKind::UNPLUG, StepOf(name, text), 0, 0, name, text);
        });
    Add("--unplug-command", "CMD", FAULTS,
        "what pulls the cable: run with /bin/sh -c, awaited at most\n"
        "--step-timeout; a status other than 0 fails the run",
        [this](const std::string& name, const std::string& text) {
          // An empty command would look the same as none when the pairing with --unplug is checked
          // after the parse.
          if (text.empty()) Refuse(name, "empty command");
          options_.unplugCommand = text;
        });
    Add("--garbage", "STEP[=N]", FAULTS,
        "send N junk bytes (default 7) before the marker at STEP;\n"
        "they never end in a beginning of that marker",
        [this](const std::string& name, const std::string& text) {
          std::string where, count;
          SplitAssignment(name, text, false, where, count);
          StepPoint point = StepOf(name, where);
          // Stays 7 when no "=N" was given; ParseU32 is then not called at all.
          uint32_t number = 7;
          // "nxt:0=16" gets here with count "16" and passes. "nxt:0=0" is refused, as a garbage
          // fault without junk would do nothing.
          if (!count.empty() && (!ParseU32(count, number) || number == 0 || number > 65536)) {
            Refuse(name, "N is 1 to 65536");
          }
          // The syntax accepts NAME-status steps in every STEP, so the ones that make no sense for
          // junk are sorted out here.
          if (IsStatusStep(point.step)) {
            Refuse(name, "junk can only precede a marker, not a status word");
          }
          AddFault(FaultKind::GARBAGE, point, number, 0, name, text);
        });
    Add("--split", "STEP", FAULTS,
        "write the marker (or, for a NAME-status step, the status\n"
        "word) at STEP one byte at a time with pauses",
        [this](const std::string& name, const std::string& text) {
          AddFault(FaultKind::SPLIT, StepOf(name, text), 0, 0, name, text);
        });
    Add("--split-pause", "S", FAULTS, "pause between split pieces (default 0.2)",
        [this](const std::string& name, const std::string& text) {
          options_.splitPause = Seconds(name, text);
        });
    Add("--delay", "STEP=S", FAULTS, "wait S seconds before answering at STEP",
        [this](const std::string& name, const std::string& text) {
          std::string where, amount;
          SplitAssignment(name, text, true, where, amount);
          // Done in a statement of its own because C++ does not fix the order in which arguments
          // are evaluated: when both parts are bad, the step is the one reported.
          StepPoint point = StepOf(name, where);
          AddFault(FaultKind::DELAY, point, 0, Seconds(name, amount), name, text);
        });
    Add("--cfn-delay", "S", FAULTS, "the same as --delay cfn=S",
        [this](const std::string& name, const std::string& text) {
          // Adds the same kind of fault as --delay, but the reports show it under the name
          // --cfn-delay.
          AddFault(FaultKind::DELAY, {Step::CONFIG_DONE, ANY_INDEX, ANY_INDEX}, 0,
                   Seconds(name, text), name, text);
        });
  }
};

// --serial without --prefix takes the prefix Wine itself would use.
bool ResolvePrefix(PhoneOptions& options, std::string& message) {
  // Other routes need no prefix, --link has its own path, and a prefix given by the user wins over
  // the environment.
  if (options.route != Route::SERIAL || !options.linkPath.empty() || !options.prefix.empty()) {
    return true;
  }
  const char* prefix = std::getenv("WINEPREFIX");
  const char* home = std::getenv("HOME");
  // A variable that is set but empty counts as unset, so an empty WINEPREFIX falls through to
  // HOME: with HOME=/root the prefix is /root/.wine.
  if (prefix != nullptr && *prefix != 0) {
    options.prefix = prefix;
  } else if (home != nullptr && *home != 0) {
    options.prefix = std::string(home) + "/.wine";
  } else {
    message = "--serial: no --prefix, and neither WINEPREFIX nor HOME is set";
    return false;
  }
  return true;
}

}  // namespace

// The checks run in a fixed order and the first to fail supplies the message: option values,
// leftover arguments, the route, the unplug pair, the prefix. message is not touched for RUN. On
// HELP or ERROR options may be partly filled, because the callbacks write while the parse goes on.
ParseOutcome ParsePhoneOptions(int argc, const char* const* argv, PhoneOptions& options,
                               std::string& message) {
  CLI::App app(DESCRIPTION, "virtual-phone");
  app.footer(FOOTER);
  // The two texts are joined at compile time, so ORLIX_VERSION has to be a string literal.
  app.set_version_flag("--version", "virtual-phone " ORLIX_VERSION, "print the version and exit");
  app.get_formatter()->column_width(26);
  // Extras are refused below by the first of them: CLI11's own message lists
  // them all, and in 2.1 backwards.
  app.allow_extras();
  OptionTable table(app, options);  // the options' callbacks refer to it
  table.DefineAll();
  try {
    // CLI11 derives CallForHelp and CallForVersion from ParseError, so their handlers must stay
    // ahead of the general one, or a request for help would end as an error. The ValidationError
    // thrown by Refuse lands in the general one.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    message = app.help();
    return ParseOutcome::HELP;
  } catch (const CLI::CallForVersion& e) {
    message = std::string(e.what()) + "\n";
    return ParseOutcome::HELP;
  } catch (const CLI::ParseError& e) {
    message = std::string(e.what()) + " (see --help)";
    return ParseOutcome::ERROR;
  }
  std::vector<std::string> extras = app.remaining();
  if (!extras.empty()) {
    // The value after an unknown option is left over as well, so naming the first extra points at
    // the cause: "--foo 3" reports --foo.
    const std::string& first = extras.front();
    // A lone "-" is reported as an argument, not as an option.
    message = first.size() > 1 && first[0] == '-'
                  ? "unknown option " + first + " (see --help)"
                  : "unexpected argument \"" + first + "\" (see --help)";
    return ParseOutcome::ERROR;
  }
  if (options.route == Route::NONE) {
    message = std::string("choose a route: ") + CHOOSE_ROUTE + " (see --help)";
    return ParseOutcome::ERROR;
  }
  // The two options may come in either order, so they can be compared only now. Both or neither
  // must be given: the test is true when exactly one of them is there.
  bool unplugs = false;
  for (const Fault& f : options.faults) unplugs = unplugs || f.kind == FaultKind::UNPLUG;
  if (unplugs != !options.unplugCommand.empty()) {
    message = unplugs ? "--unplug needs --unplug-command (see --help)"
                      : "--unplug-command needs --unplug (see --help)";
    return ParseOutcome::ERROR;
  }
  return ResolvePrefix(options, message) ? ParseOutcome::RUN : ParseOutcome::ERROR;
}
