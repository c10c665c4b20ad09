#include "tools/virtual-phone/phone_options.h"

#include <cmath>
#include <cstdlib>

const char PHONE_HELP[] =
    R"(Usage: virtual-phone (--serial NN | --tcp PORT) [options]

Plays the phone's boot loader for one installation: answers the installer's
"STR!", receives and checks the layout block and every data block, writes the
flashed partitions into a folder and reports what it saw.

Route (exactly one):
  --serial NN           serial route: a pseudo-terminal linked into the Wine prefix
                        as dosdevices/wceusbsh0NN, seen as \\.\WCEUSBSH0NN (NN 0..31)
  --prefix DIR          Wine prefix of the serial route (default $WINEPREFIX, else ~/.wine)
  --tcp PORT            WinUSB route: listen on 127.0.0.1:PORT for the stand-in
                        winusb.dll (0 takes a free port). A connection that ends
                        before "STR!" is a failed open: the next one is taken.

Output:
  --out DIR             write each flashed partition to DIR/NAME.img (DIR is created;
                        names are made safe: other bytes than letters, digits, '-',
                        '_' and inner dots become %XX, clashes get ~2, ~3, ...)
  --summary FILE        write a JSON summary of the installation
  --ready-file FILE     written once the link or port exists, one line:
                        "serial LINK PTY DEVICE" or "tcp 127.0.0.1 PORT"
                        (the same line is printed after "ready: ")
  --verbose             print every step of the conversation

Time limits in seconds (fractions allowed):
  --connect-timeout S   wait at most S for the installer's "STR!" (default 600)
  --step-timeout S      wait at most S for each thing the installer must send next,
                        counted from its last byte (default 60)
  --timeout S           end the whole run after S (default 3600)

Faults (repeatable; STEP names a place where the phone speaks):
  --did-status N        status word after "DID!" (default 1)
  --cfn-status N        status word after "CFN!" instead of the phone's verdict
  --ebk-status P:B=N    status word after "EBK!" of block B of table entry P
  --eof-status N        status word after "EOF!" (default 1)
  --silent STEP         stop answering at STEP; keep the link open until the
                        installer hangs up or --silence-hold passes, then hang up
  --silence-hold S      how long a silent phone keeps the link (default 30)
  --hangup STEP         close the link at STEP instead of answering
  --garbage STEP[=N]    send N junk bytes (default 7) before the marker at STEP;
                        they never end in a beginning of that marker
  --split STEP          write the marker (or, for a NAME-status step, the status
                        word) at STEP one byte at a time with pauses
  --split-pause S       pause between split pieces (default 0.2)
  --delay STEP=S        wait S seconds before answering at STEP
  --cfn-delay S         the same as --delay cfn=S

STEP is one of rdy, did, did-status, cfn, cfn-status, nxt[:P[:B]], ebk[:P[:B]],
ebk-status[:P[:B]], pfm[:P], eof, eof-status. NAME-status is the status word
that follows NAME's marker. P is the table index of a partition, B a block
index within it; an omitted index matches any. --garbage, --split and --delay
act at every matching step, --silent and --hangup at the first.

Status words are decimal or 0x-prefixed hexadecimal, 0 to 4294967295.

Exit status:
  0  the installation completed as the phone saw it ("EOF!" with status 1 sent)
  1  it did not: refused, fault injected, protocol error, time-out, installer gone
  2  bad command line
  3  set-up failed (pseudo-terminal, link, port, output folder, summary file)
)";

namespace {

bool ParseU32(const std::string& text, uint32_t& value) {
  bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  if (digits.empty() || digits.size() > (hex ? 8u : 10u)) return false;
  for (char c : digits) {
    bool ok = (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
    if (!ok) return false;
  }
  unsigned long long v = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
  if (v > 0xFFFFFFFFull) return false;
  value = static_cast<uint32_t>(v);
  return true;
}

bool ParseSeconds(const std::string& text, double& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return *end == 0 && std::isfinite(value) && value >= 0 && value <= 1e7;
}

struct Parser {
  PhoneOptions& options;
  std::string& error;

  bool Fail(const std::string& message) {
    error = message;
    return false;
  }

  bool StepOf(const std::string& option, const std::string& text, StepPoint& point) {
    std::string why;
    if (!ParseStepPoint(text, point, why)) return Fail(option + ": " + why);
    return true;
  }

  void Add(FaultKind kind, StepPoint at, uint32_t value, double seconds,
           const std::string& option) {
    options.faults.push_back({kind, at, value, seconds, option, 0});
  }

  bool Status(const std::string& option, const std::string& value, Step step) {
    uint32_t status = 0;
    if (!ParseU32(value, status)) return Fail(option + ": bad status word \"" + value + "\"");
    Add(FaultKind::Status, {step, ANY_INDEX, ANY_INDEX}, status, 0, option + " " + value);
    return true;
  }

  // "STEP=VALUE" or "STEP" when the value may be left out.
  bool SplitAssignment(const std::string& option, const std::string& text, bool valueRequired,
                       std::string& step, std::string& value) {
    size_t eq = text.find('=');
    step = text.substr(0, eq);
    value = eq == std::string::npos ? "" : text.substr(eq + 1);
    if (eq == std::string::npos && valueRequired) return Fail(option + ": expected STEP=VALUE");
    if (eq != std::string::npos && value.empty()) return Fail(option + ": empty value");
    return true;
  }

  bool Option(const std::string& name, const std::string& value) {
    std::string given = name + " " + value;
    double seconds = 0;
    uint32_t number = 0;
    StepPoint point;
    if (name == "--serial") {
      if (!ParseU32(value, number) || number > 31) return Fail("--serial: NN is 0 to 31");
      if (options.route != Route::None) return Fail("choose one route: --serial or --tcp");
      options.route = Route::Serial;
      options.serialNumber = static_cast<int>(number);
    } else if (name == "--tcp") {
      if (!ParseU32(value, number) || number > 65535) return Fail("--tcp: bad port");
      if (options.route != Route::None) return Fail("choose one route: --serial or --tcp");
      options.route = Route::Tcp;
      options.port = static_cast<uint16_t>(number);
    } else if (name == "--prefix") {
      options.prefix = value;
    } else if (name == "--out") {
      options.outDir = value;
    } else if (name == "--summary") {
      options.summaryFile = value;
    } else if (name == "--ready-file") {
      options.readyFile = value;
    } else if (name == "--connect-timeout" || name == "--step-timeout" || name == "--timeout" ||
               name == "--split-pause" || name == "--silence-hold") {
      if (!ParseSeconds(value, seconds)) return Fail(name + ": bad number of seconds");
      double& target = name == "--connect-timeout" ? options.connectTimeout
                       : name == "--step-timeout"  ? options.stepTimeout
                       : name == "--timeout"       ? options.timeout
                       : name == "--split-pause"   ? options.splitPause
                                                   : options.silenceHold;
      target = seconds;
    } else if (name == "--did-status") {
      return Status(name, value, Step::DeviceIdStatus);
    } else if (name == "--cfn-status") {
      return Status(name, value, Step::ConfigDoneStatus);
    } else if (name == "--eof-status") {
      return Status(name, value, Step::EndStatus);
    } else if (name == "--ebk-status") {
      std::string where, status;
      if (!SplitAssignment(name, value, true, where, status)) return false;
      if (!StepOf(name, "ebk-status:" + where, point)) return false;
      if (point.block == ANY_INDEX) return Fail(name + ": expected P:B=N");
      if (!ParseU32(status, number)) return Fail(name + ": bad status word \"" + status + "\"");
      Add(FaultKind::Status, point, number, 0, given);
    } else if (name == "--silent" || name == "--hangup" || name == "--split") {
      if (!StepOf(name, value, point)) return false;
      Add(name == "--silent"   ? FaultKind::Silent
          : name == "--hangup" ? FaultKind::HangUp
                               : FaultKind::Split,
          point, 0, 0, given);
    } else if (name == "--garbage") {
      std::string where, count;
      if (!SplitAssignment(name, value, false, where, count)) return false;
      if (!StepOf(name, where, point)) return false;
      number = 7;
      if (!count.empty() && (!ParseU32(count, number) || number == 0 || number > 65536)) {
        return Fail(name + ": N is 1 to 65536");
      }
      if (IsStatusStep(point.step)) {
        return Fail(name + ": junk can only precede a marker, not a status word");
      }
      Add(FaultKind::Garbage, point, number, 0, given);
    } else if (name == "--delay" || name == "--cfn-delay") {
      std::string where = "cfn", amount = value;
      if (name == "--delay" && !SplitAssignment(name, value, true, where, amount)) return false;
      if (!StepOf(name, where, point)) return false;
      if (!ParseSeconds(amount, seconds)) return Fail(name + ": bad number of seconds");
      Add(FaultKind::Delay, point, 0, seconds, given);
    } else {
      return Fail("unknown option " + name + " (see --help)");
    }
    return true;
  }
};

bool TakesValue(const std::string& name) { return name != "--verbose" && name != "--help"; }

}  // namespace

ParseOutcome ParsePhoneOptions(int argc, const char* const* argv, PhoneOptions& options,
                               std::string& error) {
  Parser parser{options, error};
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") return ParseOutcome::Help;
    if (arg == "--verbose") {
      options.verbose = true;
      continue;
    }
    if (arg.rfind("--", 0) != 0) {
      error = "unexpected argument \"" + arg + "\" (see --help)";
      return ParseOutcome::Error;
    }
    std::string name = arg, value;
    size_t eq = arg.find('=');
    if (eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    } else if (TakesValue(name)) {
      if (i + 1 >= argc) {
        error = name + " needs a value (see --help)";
        return ParseOutcome::Error;
      }
      value = argv[++i];
    }
    if (!parser.Option(name, value)) return ParseOutcome::Error;
  }
  if (options.route == Route::None) {
    error = "choose a route: --serial NN or --tcp PORT (see --help)";
    return ParseOutcome::Error;
  }
  if (options.route == Route::Serial && options.prefix.empty()) {
    const char* prefix = std::getenv("WINEPREFIX");
    const char* home = std::getenv("HOME");
    if (prefix != nullptr && *prefix != 0) {
      options.prefix = prefix;
    } else if (home != nullptr && *home != 0) {
      options.prefix = std::string(home) + "/.wine";
    } else {
      error = "--serial: no --prefix, and neither WINEPREFIX nor HOME is set";
      return ParseOutcome::Error;
    }
  }
  return ParseOutcome::Run;
}
