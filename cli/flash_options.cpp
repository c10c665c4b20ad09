#include "cli/flash_options.h"

#include <CLI/CLI.hpp>
#include <cstdio>

#include "cli/console.h"
#include "orlix_version.h"

namespace {

constexpr uint32_t WAIT_LIMIT_SECONDS = 3600;
constexpr size_t HELP_WIDTH = 80;
constexpr size_t NAME_COLUMN = 24;

const char DESCRIPTION[] =
    "Flashes the Android system of a package folder onto a Kestrel phone through its boot "
    "loader, as the Windows installer does. The package folder holds flash.cfg and the images "
    "it names; it is checked first, and nothing touches the phone when it is broken. Flashing "
    "erases the phone: on a terminal it asks first; --yes skips the question.";

const char EXIT_STATUS[] =
    "Exit status: 0 flashed, 1 failed (the report says why), 2 bad usage, 130 stopped by "
    "Ctrl+C or a request to terminate.";

#ifdef _WIN32
const char EXAMPLES[] =
    "Examples:\n"
    "  orlix-flash.exe --list\n"
    "  orlix-flash.exe C:\\kestrel-package\n"
    "  orlix-flash.exe --port \\\\.\\WCEUSBSH000 --yes .\n"
    "  orlix-flash.exe --usb-id 1234:abcd:KESTREL42 --yes .\n"
    "  orlix-flash.exe --json --yes . > events.jsonl\n";
#else
const char EXAMPLES[] =
    "Examples:\n"
    "  orlix-flash --list\n"
    "  orlix-flash --port /dev/ttyACM0 ~/kestrel-package\n"
    "  orlix-flash --port /dev/ttyACM0 ~/kestrel-package.zip\n"
    "  orlix-flash --boot-tool ./switch-phone.sh --yes .\n"
    "  orlix-flash --watch --usb-id 1234:abcd --record phones.jsonl --yes .\n"
    "  orlix-flash --udev-rule --usb-id 1234:abcd\n";
#endif

// Words of text joined into lines of at most width columns.
std::vector<std::string> Wrapped(const std::string& text, size_t width) {
  std::vector<std::string> lines;
  std::string line;
  size_t at = 0;
  while (at < text.size()) {
    const size_t start = text.find_first_not_of(' ', at);
    if (start == std::string::npos) break;
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      lines.push_back(line);
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    at = end;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::string Paragraph(const std::string& text) {
  std::string out;
  for (const std::string& line : Wrapped(text, HELP_WIDTH)) out += line + "\n";
  return out;
}

// The usage line first, options with their values in words, descriptions
// wrapped beside them, the exit status and examples last.
class HelpFormatter final : public CLI::Formatter {
 public:
  std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const override {
    std::string out = "Usage: " + app->get_name() + " [OPTIONS] [PACKAGE_DIR]\n\n";
    out += Paragraph(app->get_description()) + "\n";
    out += Rows("Arguments:",
                app->get_options([](const CLI::Option* o) { return o->get_positional(); }));
    out +=
        Rows("Options:", app->get_options([](const CLI::Option* o) { return o->nonpositional(); }));
    return out + Paragraph(EXIT_STATUS) + "\n" + EXAMPLES;
  }

 private:
  static std::string Rows(const std::string& heading, const std::vector<const CLI::Option*>& all) {
    std::string out = heading + "\n";
    for (const CLI::Option* option : all) {
      std::string name = option->get_positional() ? option->get_name() : "";
      if (!option->get_positional()) {
        for (const std::string& s : option->get_snames()) name += (name.empty() ? "-" : ", -") + s;
        for (const std::string& l : option->get_lnames()) {
          name += (name.empty() ? "--" : ", --") + l;
        }
        if (option->get_type_size() != 0) name += " " + option->get_type_name();
      }
      const std::vector<std::string> lines =
          Wrapped(option->get_description(), HELP_WIDTH - NAME_COLUMN);
      std::string first = "  " + name;
      if (first.size() + 2 > NAME_COLUMN) {
        out += first + "\n";
        first.clear();
      }
      for (size_t i = 0; i < lines.size(); ++i) {
        std::string row = i == 0 ? first : std::string();
        row.resize(NAME_COLUMN, ' ');
        out += row + lines[i] + "\n";
      }
    }
    return out + "\n";
  }
};

void Describe(CLI::App& app, FlashOptions& options) {
  app.formatter(std::make_shared<HelpFormatter>());
  app.set_help_flag("-h,--help", "Print this help and exit");
  app.set_version_flag("--version", "orlix-flash " ORLIX_VERSION, "Print the version and exit");
  app.add_option("PACKAGE_DIR", options.packageFolder,
#ifdef _WIN32
                 "The package folder (default: the current directory)");
#else
                 "The package folder, or a zip of it read where it lies (default: the current "
                 "directory)");
#endif
  app.add_option("--port", options.ports,
#ifdef _WIN32
                 "The phone's serial device, such as \\\\.\\WCEUSBSH000 or \\\\.\\COM7, or "
                 "a WinUSB interface by the path --list shows; default: the installer's search "
                 "(a serial device of the USB serial host driver, else the WinUSB device). Given "
                 "more than once, every phone named is flashed at once, and rapitool.exe is not "
                 "run: put each phone into its boot loader yourself"
#else
                 "The phone's serial device, such as /dev/ttyACM0 or /dev/ttyUSB0, or "
                 "tcp:HOST:PORT for the virtual phone's USB route; default: the phone on USB "
                 "(see --usb-id). Given more than once, every phone named is flashed at once"
#endif
                 )
      ->type_name("DEVICE")
      ->allow_extra_args(false);
  app.add_option("--usb-id", options.usbIds,
#ifdef _WIN32
                 "The phone on USB by its vendor and product id, and its serial number where "
                 "several phones are connected: the serial device or the WinUSB interface "
                 "--list shows with these ids. Given more than once, every phone named is "
                 "flashed at once, and rapitool.exe is not run"
#else
                 "The phone on USB by its vendor and product id, and its serial number where "
                 "several phones are connected; its serial port or its bulk interface, whichever "
                 "it shows. Without --port and --usb-id: the device that appears once the boot "
                 "tool has switched the phone, else the only one present. Given more than once, "
                 "every phone named is flashed at once"
#endif
                 )
      ->type_name("VID:PID[:SERIAL]")
      ->allow_extra_args(false)
      ->excludes("--port");
  app.add_flag("--all", options.all,
               "Flash every device that --list shows at once, each as a phone of its own")
      ->excludes("--port")
      ->excludes("--usb-id");
#ifdef _WIN32
  app.add_flag("--list", options.list,
               "List the devices that could be the phone (serial devices of the USB serial host "
               "driver, USB serial ports, WinUSB interfaces of the boot loader) with their ids, "
               "serial numbers, names and drivers, and end; nothing is opened");
#else
  CLI::Option* list =
      app.add_flag("--list", options.list,
                   "List the USB devices that could be the phone, with their ids, serial numbers, "
                   "interfaces and drivers, and end; nothing is written to any device");
  app.add_flag("--udev-rule", options.udevRule,
               "Print a udev rule that lets you open the device named with --port or --usb-id "
               "without root and keeps ModemManager away from it, and end")
      ->excludes(list);
  app.add_option("--boot-tool", options.bootTool,
                 "A command that switches the phone into its boot loader and back; it is run "
                 "with one word more: enterbootloader, disable, enable, and {port} in it "
                 "stands for the phone's device. It runs in the package folder; a relative "
                 "path to it, and the device {port} stands for, are taken from where you "
                 "are. Without it you are asked to put the phone into "
                 "its boot loader yourself. With several phones it must hold {port}: it is run "
                 "once for each phone")
      ->type_name("COMMAND");
  CLI::Option* watch =
      app.add_flag("--watch", options.watch,
                   "A flashing station: every phone with an id of --usb-id (one or more, "
                   "required) is flashed as it is plugged in, once per plug, until Ctrl+C; a "
                   "first Ctrl+C takes no new phones and lets those in progress finish, a "
                   "second stops each after its block, a third at once")
          ->excludes("--port")
          ->excludes("--all")
          ->excludes(list);
  app.add_option("--record", options.recordPath,
                 "With --watch: append one JSON line per finished phone to FILE, on the disk "
                 "before the next phone is taken")
      ->type_name("FILE")
      ->needs(watch);
#endif
  app.add_option("--wait", options.waitSeconds,
                 "How long the phone's device has to appear and open (default 30, at most "
                 "3600)")
      ->type_name("SECONDS");
  app.add_flag("-y,--yes", options.yes, "Flash without asking first");
  app.add_flag("--json", options.json,
               "One JSON object per line on standard output, for scripts; text goes to "
               "standard error");
  app.add_option("--log", options.logPath,
                 "Where to write the log (default: orlix-flasher.log in the package folder, "
                 "else in the temporary folder)")
      ->type_name("FILE");
}

}  // namespace

std::string FlashHelpText() {
  FlashOptions ignored;
  CLI::App app{DESCRIPTION, "orlix-flash"};
  Describe(app, ignored);
  return app.help();
}

std::vector<NamedPhone> NamedPhones(const FlashOptions& options) {
  std::vector<NamedPhone> phones;
  for (const std::string& port : options.ports) phones.push_back(NamedPhone{port, ""});
  for (const std::string& id : options.usbIds) phones.push_back(NamedPhone{"", id});
  return phones;
}

bool JsonRequested(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    if (argument == "--") return false;
    if (argument == "--json") return true;
  }
  return false;
}

OptionsOutcome ParseFlashOptions(const std::vector<std::string>& arguments, FlashOptions& options,
                                 int& exitCode, std::string& problem) {
  CLI::App app{DESCRIPTION, "orlix-flash"};
  Describe(app, options);
  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
  try {
    app.parse(reversed);
    // Checked here rather than by a validator, whose words would join the
    // value's name in the help.
    if (options.waitSeconds > WAIT_LIMIT_SECONDS) {
      throw CLI::ValidationError("--wait", "at most 3600 seconds");
    }
    if (options.watch && options.usbIds.empty()) {
      throw CLI::ValidationError("--watch",
                                 "needs --usb-id VID:PID[:SERIAL], one or more, so that the "
                                 "station flashes no other device");
    }
    if (options.ports.size() == 1) options.port = options.ports.front();
    if (options.usbIds.size() == 1) options.usbId = options.usbIds.front();
  } catch (const CLI::CallForHelp&) {
    PutText(stdout, app.help());
    exitCode = EXIT_FLASHED;
    return OptionsOutcome::EXIT;
  } catch (const CLI::CallForVersion& version) {
    PutText(stdout, std::string(version.what()) + "\n");
    exitCode = EXIT_FLASHED;
    return OptionsOutcome::EXIT;
  } catch (const CLI::ParseError& error) {
    problem = error.what();
    PutText(stderr, "orlix-flash: " + problem + "\nRun orlix-flash --help for the options.\n");
    exitCode = EXIT_USAGE;
    return OptionsOutcome::EXIT;
  }
  return OptionsOutcome::RUN;
}
