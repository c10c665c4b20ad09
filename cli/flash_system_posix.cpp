#include <unistd.h>

#include <memory>
#include <vector>

#include "cli/flash_system.h"
#include "cli/prompt_boot_tool.h"
#include "platform/posix/clock_posix.h"
#include "platform/posix/command_boot_tool.h"
#include "platform/posix/data_file_posix.h"
#include "platform/posix/layout_files_posix.h"
#include "platform/posix/link_threads_posix.h"
#include "platform/posix/tcp_transport.h"
#include "platform/posix/termios_serial_transport.h"
#include "platform/posix/usb_serial_ports.h"

namespace {

constexpr char TCP_PREFIX[] = "tcp:";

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

class PosixFlashSystem final : public FlashSystem {
 public:
  InstallSystem Services() override {
    BootTool& tool = command != nullptr ? static_cast<BootTool&>(*command) : *prompt;
    return InstallSystem{layoutFiles, dataFile, threads, clock, tool, transports};
  }

  std::string DeviceName() override {
    if (usbSerial != nullptr) return usbSerial->path();
    return deviceName;
  }

  std::string ConnectHint() override {
    if (usbSerial == nullptr) return std::string();
    const std::vector<std::string>& several = usbSerial->ambiguous();
    if (several.empty()) {
      return "No USB serial device of the phone appeared; name it with --port if it is there.";
    }
    std::string hint = "Several USB serial devices are present; choose the phone's with --port:";
    for (const std::string& path : several) hint += "\n  " + path;
    return hint;
  }

  struct ChosenTransport final : TransportSource {
    Transport* CreateTransport() override { return transport; }
    Transport* transport = nullptr;
  };

  PosixLayoutFiles layoutFiles;
  PosixDataFile dataFile;
  PosixLinkThreads threads;
  PosixClock clock;
  std::unique_ptr<PromptBootTool> prompt;
  std::unique_ptr<CommandBootTool> command;
  ChosenTransport transports;
  UsbSerialTransport* usbSerial = nullptr;
  std::string deviceName;
};

}  // namespace

FlashSystem* MakeFlashSystem(const FlashOptions& options, FILE* text, std::string& problem) {
  auto* system = new PosixFlashSystem;
  if (options.bootTool.empty()) {
    system->prompt.reset(new PromptBootTool(text));
  } else {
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
    system->usbSerial = new UsbSerialTransport;
    system->transports.transport = system->usbSerial;
  } else if (options.port.compare(0, sizeof TCP_PREFIX - 1, TCP_PREFIX) == 0) {
    std::string host;
    uint16_t port = 0;
    if (!ParseTcpPort(options.port, host, port)) {
      problem = "--port " + options.port + ": expected tcp:HOST:PORT";
      delete system;
      return nullptr;
    }
    system->transports.transport = new TcpTransport(host, port);
    system->deviceName = options.port;
  } else {
    system->deviceName = FromWhereTheUserIs(options.port);
    system->transports.transport = new TermiosSerialTransport(system->deviceName);
  }
  return system;
}

bool EnterPackageFolder(const std::string& folder) { return chdir(folder.c_str()) == 0; }
