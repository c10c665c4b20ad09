#include <dirent.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "cli/flash_system.h"
#include "cli/json_events.h"
#include "cli/phone_watch.h"
#include "engine/log_text.h"
#include "platform/posix/clock_posix.h"
#include "platform/posix/command_boot_tool.h"
#include "platform/posix/data_file_posix.h"
#include "platform/posix/install_log_file_posix.h"
#include "platform/posix/layout_files_posix.h"
#include "platform/posix/link_threads_posix.h"
#include "platform/posix/port_choice_posix.h"
#include "platform/posix/port_problem.h"
#include "platform/posix/udev_rule.h"
#include "platform/posix/usb_devices.h"
#include "platform/posix/usb_watch.h"
#include "platform/zip/zip_archive.h"
#include "platform/zip/zip_data_file.h"
#include "platform/zip/zip_layout_files.h"

namespace {

bool IsZipPackage(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && IsZipArchive(path);
}

// A boot tool given a stop has this long to end before it is killed.
constexpr uint32_t BOOT_TOOL_END_MS = 5000;
// Wait after the kill signal, bounded so that a process that won't go away can't hold up the end
// of the program.
constexpr uint32_t BOOT_TOOL_KILL_MS = 1000;

// Falls back to "." when getcwd fails, for instance because the folder was removed or its path
// doesn't fit the buffer; paths built on it then stay relative.
std::string CurrentDirectory() {
  std::vector<char> path(4096);
  if (getcwd(path.data(), path.size()) == nullptr) return ".";
  return path.data();
}

// The kernel's class of a character device ("tty", "mem", ...); empty when
// sysfs does not say, as for pseudo-terminals.
std::string DeviceClass(const struct stat& status) {
  if (!S_ISCHR(status.st_mode)) return std::string();
  const std::string link = "/sys/dev/char/" + std::to_string(major(status.st_rdev)) + ":" +
                           std::to_string(minor(status.st_rdev)) + "/subsystem";
  char target[PATH_MAX];
  const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
  if (length <= 0) return std::string();
  const std::string path(target, static_cast<size_t>(length));
  return path.substr(path.find_last_of('/') + 1);
}

// The USB id is preferred when known; the path is used only without one.
std::string RuleCommand(const std::string& usbId, const std::string& path) {
  return "orlix-flash --udev-rule " + (usbId.empty() ? "--port " + path : "--usb-id " + usbId);
}

// usb: the device is on USB, where a udev rule can name it.
std::string PortHint(PortProblemKind kind, const std::string& path, const std::string& usbId,
                     bool usb) {
  switch (kind) {
    case PortProblemKind::NO_PERMISSION:
      if (!usb) {
        return "Your user may not open " + path +
               ". Join the group that owns it (dialout on Debian and Ubuntu, uucp on some "
               "other distributions: 'sudo usermod -aG dialout $USER'), then log out and in "
               "again for it to take effect.";
      }
      return "Your user may not open " + path +
             ". A udev rule gives you the phone whenever you are at the machine, and keeps "
             "ModemManager away from it: '" +
             RuleCommand(usbId, path) +
             "' prints one (see the man page for where it goes). For a serial port, joining "
             "the group that owns it is simpler (dialout on Debian and Ubuntu, uucp on some "
             "other distributions: 'sudo usermod -aG dialout $USER'), then log out and in "
             "again for it to take effect.";
    case PortProblemKind::BUSY:
      if (!usb) return "Another program holds " + path + ": 'fuser -v " + path + "' names it.";
      return "Another program holds " + path + ": 'fuser -v " + path +
             "' names it. ModemManager takes new USB serial devices for a while after they "
             "appear; stop it, or keep it away from the phone with a udev rule: '" +
             RuleCommand(usbId, path) + "'.";
    case PortProblemKind::NOT_A_TERMINAL:
    case PortProblemKind::FOLDER:
    case PortProblemKind::OWN_TERMINAL:
      return "Name the phone's serial device with --port, such as /dev/ttyACM0 or /dev/ttyUSB0, "
             "or the phone with --usb-id; 'orlix-flash --list' shows the candidates.";
    case PortProblemKind::NOT_BULK:
      return "The device with that id shows no bulk interface of a boot loader: is the phone "
             "in its boot loader? 'orlix-flash --list' shows what is there.";
    default:
      return std::string();
  }
}

// A candidate as --list --json gives it.
JsonEvent CandidateEvent(const UsbCandidate& c) {
  auto text = [](const std::string& value) {
    return value.empty() ? JsonEvent() : JsonEvent(value);
  };
  return {{"event", "candidate"},
          {"route", c.route == UsbRoute::SERIAL ? "serial" : "bulk"},
          {"path", c.path},
          {"byId", text(c.byIdPath)},
          {"vendor", c.device.vendor},
          {"product", c.device.product},
          {"serial", text(c.device.serial)},
          {"productName", text(c.productName)},
          {"manufacturer", text(c.manufacturer)},
          {"interface", c.interfaceNumber < 0 ? JsonEvent() : JsonEvent(c.interfaceNumber)},
          {"driver", text(c.driver)}};
}

// A wait for device events is ended by a wake for a stop; this only bounds
// one call.
constexpr uint32_t DEVICE_WAIT_MS = 60000;

WatchedPhone Watched(const UsbPlug& plug) {
  const UsbCandidate& c = plug.candidate;
  WatchedPhone phone;
  phone.device = c.path;
  phone.usbId = c.device.vendor + ":" + c.device.product;
  phone.serial = c.device.serial;
  phone.portPath = c.device.portPath;
  // A serial port by its node; a bulk interface by its ids, since usbfs
  // nodes are not named with --port.
  if (c.route == UsbRoute::SERIAL) {
    phone.named.port = c.path;
  } else {
    phone.named.usbId = UsbIdentityIdText(c.device);
  }
  return phone;
}

class PosixPhoneWatch final : public PhoneWatch {
 public:
  PosixPhoneWatch(std::unique_ptr<DeviceEvents> events, std::vector<UsbDeviceId> ids)
      : events_(std::move(events)), watch_(*events_, std::move(ids)) {}

  WatchWait Next(std::vector<WatchedPhone>& arrived, std::vector<WatchedPhone>& departed) override {
    arrived.clear();
    departed.clear();
    std::vector<UsbPlug> in;
    std::vector<UsbPlug> out;
    const DeviceWait wait = watch_.Next(in, out, DEVICE_WAIT_MS);
    if (wait == DeviceWait::FAILED) return WatchWait::FAILED;
    if (wait == DeviceWait::QUIET) return WatchWait::QUIET;
    for (const UsbPlug& plug : in) arrived.push_back(Watched(plug));
    for (const UsbPlug& plug : out) departed.push_back(Watched(plug));
    return WatchWait::CHANGED;
  }
  void Wake() override { watch_.Wake(); }
  std::string problem() override { return events_->problem(); }

 private:
  std::unique_ptr<DeviceEvents> events_;
  UsbWatch watch_;
};

class PosixFlashSystem final : public FlashSystem {
 public:
  InstallSystem Services(BootTool& prompt) override {
    BootTool& tool = command != nullptr ? static_cast<BootTool&>(*command) : prompt;
    if (zipLayout != nullptr) {
      return InstallSystem{zipLayout.get(), zipData.get(), &threads, &clock, &tool, &transports};
    }
    return InstallSystem{&layoutFiles, &dataFile, &threads, &clock, &tool, &transports};
  }

  bool HasBootTool() override { return command != nullptr; }

  bool CheckPort(std::string& problem) override {
    if (transports.named() == nullptr) return true;
    const std::string& path = transports.named()->path();
    if (IsOwnTerminal(path)) {
      problem = "--port " + path + " is the terminal orlix-flash runs in, not the phone";
      return false;
    }
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
      if (errno != ENOENT || command != nullptr) return true;
      problem = "--port " + path +
                ": no such device. Put the phone into its boot loader and connect it by USB "
                "first, or give --boot-tool to switch it";
      return false;
    }
    if (S_ISDIR(status.st_mode)) {
      problem = "--port " + path + " is a folder, not a serial device";
      return false;
    }
    if (S_ISREG(status.st_mode)) {
      problem = "--port " + path + " is a regular file, not a serial device";
      return false;
    }
    const std::string kind = DeviceClass(status);
    if (!kind.empty() && kind != "tty") {
      problem = "--port " + path + " is no serial device (a " + kind + " device)";
      return false;
    }
    return true;
  }

  std::string DeviceKey() override {
    if (transports.named() == nullptr) return std::string();
    const std::string& path = transports.named()->path();
    struct stat status;
    if (stat(path.c_str(), &status) == 0 && S_ISCHR(status.st_mode)) {
      return "device " + std::to_string(major(status.st_rdev)) + ":" +
             std::to_string(minor(status.st_rdev));
    }
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? resolved : path;
  }

  bool NamedDevicePresent() override {
    struct stat status;
    return transports.named() != nullptr && stat(transports.named()->path().c_str(), &status) == 0;
  }

  std::vector<std::string> Hints() override {
    std::vector<std::string> hints;
    UsbSearchTransport* search = transports.search();
    if (search != nullptr) {
      if (!search->ambiguous().empty()) {
        std::string hint =
            "Several USB devices could be the phone; choose it with --port or --usb-id:";
        for (const UsbCandidate& candidate : search->ambiguous()) {
          hint += "\n  " + CandidateText(candidate);
        }
        hints.push_back(hint);
      } else if (search->problem().kind == PortProblemKind::NOT_THERE_YET &&
                 search->chosen().path.empty()) {
        hints.push_back(
            "No USB device of the phone appeared; 'orlix-flash --list' shows what is there.");
      }
    }
    const std::string path = transports.LastPath();
    const std::string usbId = transports.LastUsbId();
    const bool usb = !usbId.empty() || IsUsbSerialPort(path, UsbCandidates());
    const std::string hint = PortHint(transports.lastKind(), path, usbId, usb);
    if (!hint.empty()) hints.push_back(hint);
    return hints;
  }

  bool StopBootTool(StopSource source) override {
    if (command == nullptr) return false;
    // An interrupt is passed on as SIGINT and every other source as SIGTERM, so the tool gets the
    // signal that fits how the user stopped the run.
    return command->Interrupt(source == StopSource::INTERRUPT ? SIGINT : SIGTERM);
  }

  // Sends no stop of its own at first: the tool gets 5000 ms to end, and a prior StopBootTool is
  // what tells it to. Only then comes SIGKILL, with up to 1000 ms more, so the caller may be held
  // for about six seconds.
  void WaitForBootTool() override {
    if (command == nullptr || command->WaitUntilNoneRuns(BOOT_TOOL_END_MS)) return;
    command->Interrupt(SIGKILL);
    command->WaitUntilNoneRuns(BOOT_TOOL_KILL_MS);
  }

  void ReleaseDevice() override { transports.RestoreSettings(); }
  void CloseDevice() override { transports.Close(); }

  void CancelTransport() override { transports.Cancel(); }

  InstallLog& OpenLog(const std::string& path, const std::string& name) override {
    log.Open(path, name);
    return log;
  }

  std::string LogPath() override { return log.Path(); }

  std::string LogProblem() override { return log.Problem(); }

  std::vector<std::string> AboutLines() override {
    std::vector<char> program(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", program.data(), program.size() - 1);
    utsname system = {};
    uname(&system);
    return AboutLogLines("orlix-flash",
                         length > 0 ? std::string(program.data(), length) : std::string("?"),
                         std::string(system.sysname) + " " + system.release + " " + system.machine,
                         zipLayout != nullptr ? zipPath : CurrentDirectory());
  }

  PosixLayoutFiles layoutFiles;
  PosixDataFile dataFile;
  // A zip package is read where it lies, in place of the folder's files.
  std::string zipPath;
  std::unique_ptr<ZipLayoutFiles> zipLayout;
  std::unique_ptr<ZipDataFile> zipData;
  PosixLinkThreads threads;
  PosixClock clock;
  // Set at most once, in MakeFlashSystem, before anyone else sees the object.
  std::unique_ptr<CommandBootTool> command;
  PosixPortChoice transports;
  PosixInstallLogFile log;
};

}  // namespace

// A relative path is taken from where the user ran the program.
std::string FromWhereTheUserIs(const std::string& path) {
  // From /home/u, "logs/a.txt" becomes "/home/u/logs/a.txt". An empty path stays empty, so that
  // callers can still tell that none was given.
  if (path.empty() || path[0] == '/') return path;
  return CurrentDirectory() + "/" + path;
}

// A command whose program is named with a path: that path from where the user
// is; a bare name is looked up in PATH when it runs.
std::string CommandFromWhereTheUserIs(const std::string& command) {
  // From /work, "./tools/switch -x" becomes "/work/./tools/switch -x", while "switch -x" stays as
  // it is. The program ends at the first space or tab; quotes aren't interpreted.
  const size_t start = command.find_first_not_of(" \t");
  if (start == std::string::npos) return command;
  const size_t end = command.find_first_of(" \t", start);
  const std::string program = command.substr(start, end - start);
  if (program.find('/') == std::string::npos) return command;
  return FromWhereTheUserIs(program) + (end == std::string::npos ? "" : command.substr(end));
}

FlashSystem* MakeFlashSystem(const FlashOptions& options, bool severalPhones,
                             std::string& problem) {
  // A tool told which phone to switch: the device as the user named it.
  const std::string device = options.port.empty() ? options.usbId : options.port;
  if (severalPhones && !options.bootTool.empty() && !NamesThePort(options.bootTool)) {
    problem = "--boot-tool cannot tell several phones apart unless it holds " +
              std::string(BOOT_TOOL_PORT_WORD) +
              ", which stands for each phone's device: it is then run once for each phone. "
              "Without --boot-tool, put the phones into their boot loader yourself";
    return nullptr;
  }
  if (NamesThePort(options.bootTool) && device.empty()) {
    problem = "--boot-tool holds " + std::string(BOOT_TOOL_PORT_WORD) +
              ", which stands for the phone's device: name it with --port or --usb-id";
    return nullptr;
  }
  auto* system = new PosixFlashSystem;
  if (IsZipPackage(options.packageFolder)) {
    system->zipPath = FromWhereTheUserIs(options.packageFolder);
    system->zipLayout.reset(new ZipLayoutFiles(system->zipPath));
    system->zipData.reset(new ZipDataFile(system->zipPath));
  }
  if (!options.bootTool.empty()) {
    // The tool runs in the package folder: a port it is told of is named
    // from where the user is.
    const bool path = !options.port.empty() && options.port.compare(0, 4, "tcp:") != 0;
    const std::string told = path ? FromWhereTheUserIs(options.port) : device;
    system->command.reset(new CommandBootTool(CommandFromWhereTheUserIs(options.bootTool), told));
  }
  PortRequest request;
  request.port = options.port;
  request.usbId = options.usbId;
  request.bootTool = !options.bootTool.empty();
  request.userFolder = CurrentDirectory();
  if (!system->transports.Choose(request, problem)) {
    delete system;
    return nullptr;
  }
  return system;
}

std::unique_ptr<PhoneWatch> MakePhoneWatch(const std::vector<UsbDeviceId>& ids,
                                           std::string& problem) {
  std::unique_ptr<DeviceEvents> events = ListenToDevices(problem);
  if (events == nullptr) return nullptr;
  return std::unique_ptr<PhoneWatch>(new PosixPhoneWatch(std::move(events), ids));
}

int ListDevices(const FlashOptions& options) {
  const std::vector<UsbCandidate> candidates = UsbCandidates();
  if (options.json) {
    for (const UsbCandidate& candidate : candidates) {
      fputs(JsonLine(CandidateEvent(candidate)).c_str(), stdout);
    }
    ResultFields result;
    result.success = true;
    result.text = std::to_string(candidates.size()) + " candidates";
    fputs(JsonLine(ResultEvent(result, JsonEvent::array())).c_str(), stdout);
  } else if (candidates.empty()) {
    puts("No USB serial port or bulk interface that could be the phone is present.");
  } else {
    for (const UsbCandidate& candidate : candidates) puts(CandidateText(candidate).c_str());
  }
  fflush(stdout);
  return EXIT_FLASHED;
}

bool AllPhones(std::vector<NamedPhone>& phones, std::string& problem) {
  std::set<std::string> ids;
  for (const UsbCandidate& c : UsbCandidates()) {
    if (c.route == UsbRoute::SERIAL) {
      phones.push_back(NamedPhone{c.path, ""});
      continue;
    }
    // The kernel uses a bulk interface with a driver bound: a serial
    // adapter's, whose port is a candidate of its own.
    if (!c.driver.empty()) continue;
    const std::string id = UsbIdentityIdText(c.device);
    if (!ids.insert(id).second) {
      problem = "--all: two bulk interfaces are both " + id +
                " without a serial number to tell them apart; flash them one at a time";
      return false;
    }
    phones.push_back(NamedPhone{"", id});
  }
  if (phones.empty()) {
    problem =
        "--all: no USB device that could be a phone is present; 'orlix-flash --list' shows "
        "what is there";
    return false;
  }
  return true;
}

bool PrintUdevRule(const FlashOptions& options, std::string& problem) {
  UsbDeviceId id;
  if (!options.usbId.empty()) {
    if (!ParseUsbDeviceId(options.usbId, id, problem)) problem = "--usb-id " + problem;
  } else if (!options.port.empty()) {
    const std::string path = FromWhereTheUserIs(options.port);
    bool found = false;
    for (const UsbCandidate& candidate : UsbCandidates()) {
      std::vector<UsbCandidate> one = {candidate};
      if (!IsUsbSerialPort(path, one)) continue;
      found = ParseUsbDeviceId(UsbIdentityIdText(candidate.device), id, problem);
      break;
    }
    if (!found && problem.empty()) {
      problem = "--port " + path +
                " is no serial port of a USB device present now; name the "
                "phone with --usb-id VID:PID instead";
    }
  } else {
    problem = "--udev-rule needs --port or --usb-id";
  }
  if (!problem.empty()) return false;
  fputs(UdevRuleText(id).c_str(), stdout);
  fflush(stdout);
  return true;
}

bool CheckPackageFolder(const std::string& folder, std::string& problem) {
  struct stat status;
  if (stat(folder.c_str(), &status) != 0) {
    problem = "the package folder " + folder + " cannot be found: " + strerror(errno);
    return false;
  }
  if (IsZipPackage(folder)) return true;
  if (!S_ISDIR(status.st_mode)) {
    problem = "the package folder " + folder + " is a file; give the folder that holds flash.cfg";
    return false;
  }
  DIR* opened = opendir(folder.c_str());
  if (opened == nullptr) {
    problem = "the package folder " + folder + " cannot be read: " + strerror(errno);
    return false;
  }
  closedir(opened);
  return true;
}

// A zip package's folder is the one it lies in, where its log goes.
bool EnterPackageFolder(const std::string& folder) {
  if (!IsZipPackage(folder)) return chdir(folder.c_str()) == 0;
  const size_t slash = folder.rfind('/');
  return slash == std::string::npos ||
         chdir(slash == 0 ? "/" : folder.substr(0, slash).c_str()) == 0;
}
