#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "cli/flash_system.h"
#include "platform/posix/clock_posix.h"
#include "platform/posix/command_boot_tool.h"
#include "platform/posix/data_file_posix.h"
#include "platform/posix/install_log_file_posix.h"
#include "platform/posix/layout_files_posix.h"
#include "platform/posix/link_threads_posix.h"
#include "platform/posix/port_choice_posix.h"
#include "platform/posix/port_problem.h"
#include "platform/posix/usb_serial_ports.h"

namespace {

// A boot tool given a stop has this long to end before it is killed.
constexpr uint32_t BOOT_TOOL_END_MS = 5000;
constexpr uint32_t BOOT_TOOL_KILL_MS = 1000;

std::string CurrentDirectory() {
  std::vector<char> path(4096);
  if (getcwd(path.data(), path.size()) == nullptr) return ".";
  return path.data();
}

// A relative path is taken from where the user ran the program.
std::string FromWhereTheUserIs(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  return CurrentDirectory() + "/" + path;
}

// A command whose program is named with a path: that path from where the user
// is; a bare name is looked up in PATH when it runs.
std::string CommandFromWhereTheUserIs(const std::string& command) {
  const size_t start = command.find_first_not_of(" \t");
  if (start == std::string::npos) return command;
  const size_t end = command.find_first_of(" \t", start);
  const std::string program = command.substr(start, end - start);
  if (program.find('/') == std::string::npos) return command;
  return FromWhereTheUserIs(program) + (end == std::string::npos ? "" : command.substr(end));
}

std::string PortHint(PortProblemKind kind, const std::string& path) {
  switch (kind) {
    case PortProblemKind::NO_PERMISSION:
      return "Your user may not open " + path +
             ": add it to the group that owns the device (dialout on Debian and Ubuntu, uucp on "
             "some other distributions), for example with 'sudo usermod -aG dialout $USER', "
             "then log out and in again for it to take effect.";
    case PortProblemKind::BUSY:
      return "Another program holds " + path + ": 'fuser -v " + path +
             "' names it. ModemManager takes new USB serial devices for a while after they "
             "appear; stop it, or tell it to leave the phone alone.";
    case PortProblemKind::NOT_A_TERMINAL:
    case PortProblemKind::FOLDER:
    case PortProblemKind::OWN_TERMINAL:
      return "Name the phone's serial device with --port, such as /dev/ttyACM0 or /dev/ttyUSB0.";
    default:
      return std::string();
  }
}

class PosixFlashSystem final : public FlashSystem {
 public:
  InstallSystem Services(BootTool& prompt) override {
    BootTool& tool = command != nullptr ? static_cast<BootTool&>(*command) : prompt;
    return InstallSystem{layoutFiles, dataFile, threads, clock, tool, transports};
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
    return true;
  }

  std::vector<std::string> Hints() override {
    std::vector<std::string> hints;
    if (transports.search() != nullptr) {
      const std::vector<std::string>& several = transports.search()->ambiguous();
      if (!several.empty()) {
        std::string hint =
            "Several USB serial devices are present; choose the phone's with --port:";
        for (const std::string& path : several) hint += "\n  " + path;
        hints.push_back(hint);
      } else if (transports.search()->problem().kind == PortProblemKind::NOT_THERE_YET) {
        hints.push_back(
            "No USB serial device of the phone appeared; name it with --port if it is there.");
      }
    }
    const std::string hint = PortHint(transports.lastKind(), transports.LastPath());
    if (!hint.empty()) hints.push_back(hint);
    return hints;
  }

  bool StopBootTool(StopSource source) override {
    if (command == nullptr) return false;
    return command->Interrupt(source == StopSource::INTERRUPT ? SIGINT : SIGTERM);
  }

  void WaitForBootTool() override {
    if (command == nullptr || command->WaitUntilNoneRuns(BOOT_TOOL_END_MS)) return;
    command->Interrupt(SIGKILL);
    command->WaitUntilNoneRuns(BOOT_TOOL_KILL_MS);
  }

  void ReleaseDevice() override { transports.RestoreSettings(); }

  InstallLog* OpenLog(const std::string& path) override {
    return log.Open(FromWhereTheUserIs(path)) ? &log : nullptr;
  }

  std::string LogPath() override { return log.Path(); }

  std::vector<std::string> AboutLines() override {
    std::vector<char> program(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", program.data(), program.size() - 1);
    utsname system = {};
    uname(&system);
    return {"program: orlix-flash, " +
                (length > 0 ? std::string(program.data(), length) : std::string("?")),
            std::string("system: ") + system.sysname + " " + system.release + " " + system.machine,
            "package folder: " + CurrentDirectory()};
  }

  PosixLayoutFiles layoutFiles;
  PosixDataFile dataFile;
  PosixLinkThreads threads;
  PosixClock clock;
  std::unique_ptr<CommandBootTool> command;
  PosixPortChoice transports;
  PosixInstallLogFile log;
};

}  // namespace

FlashSystem* MakeFlashSystem(const FlashOptions& options, std::string& problem) {
  auto* system = new PosixFlashSystem;
  if (!options.bootTool.empty()) {
    system->command.reset(new CommandBootTool(CommandFromWhereTheUserIs(options.bootTool)));
  }
  if (options.port.empty()) {
    const std::vector<std::string> present = UsbSerialPorts();
    if (present.size() > 1) {
      problem = "several USB serial devices are present; choose the phone's with --port:";
      for (const std::string& path : present) problem += "\n  " + path;
      delete system;
      return nullptr;
    }
  }
  if (!system->transports.Choose(options.port, CurrentDirectory(), problem)) {
    delete system;
    return nullptr;
  }
  return system;
}

bool CheckPackageFolder(const std::string& folder, std::string& problem) {
  struct stat status;
  if (stat(folder.c_str(), &status) != 0) {
    problem = "the package folder " + folder + " cannot be found: " + strerror(errno);
    return false;
  }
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

bool EnterPackageFolder(const std::string& folder) { return chdir(folder.c_str()) == 0; }
