// The virtual phone: plays the boot loader of the phone for one installation,
// over a pseudo-terminal (presented to a Wine prefix or at a chosen path), an
// existing terminal (a USB ACM gadget's), a USB gadget's FunctionFS bulk
// interface, or a loopback port.
#include <cstdio>
#include <string>

#include "tools/virtual-phone/boot_loader.h"
#include "tools/virtual-phone/functionfs_route.h"
#include "tools/virtual-phone/link_io.h"
#include "tools/virtual-phone/output_folder.h"
#include "tools/virtual-phone/phone_options.h"
#include "tools/virtual-phone/report_text.h"
#include "tools/virtual-phone/serial_route.h"
#include "tools/virtual-phone/summary_json.h"
#include "tools/virtual-phone/tcp_route.h"
#include "tools/virtual-phone/tty_route.h"

namespace {

int SetupFailed(const std::string& error) {
  std::fprintf(stderr, "virtual-phone: %s\n", error.c_str());
  return EXIT_SETUP_FAILED;
}

// The line goes to a ".part" file that is then renamed, so whoever watches for the ready file
// never finds it half written.
bool AnnounceReady(const PhoneOptions& options, const std::string& line, std::string& error) {
  if (!options.readyFile.empty()) {
    std::string temporary = options.readyFile + ".part";
    FILE* file = std::fopen(temporary.c_str(), "w");
    bool ok = file != nullptr && std::fprintf(file, "%s\n", line.c_str()) > 0;
    // Buffered text may reach the disk only at fclose, so a failure there counts as a failed
    // write.
    if (file != nullptr && std::fclose(file) != 0) ok = false;
    if (!ok || std::rename(temporary.c_str(), options.readyFile.c_str()) != 0) {
      error = "cannot write the ready file " + options.readyFile;
      return false;
    }
  }
  std::printf("ready: %s\n", line.c_str());
  // Standard output to a pipe is fully buffered; without the flush a waiting parent process would
  // not see the line.
  std::fflush(stdout);
  return true;
}

// A route of one stream that is there from the start: the session runs once.
void ServeOnce(PhoneLink& link, const char* closedBeforeStart, PhoneOptions& options,
               OutputFolder* out, Deadline connect, Deadline overall, SessionReport& report) {
  BootLoader phone(link, options, out, connect, overall, report);
  // Only a session that never started gets its result here; otherwise the report stays as Run left
  // it.
  if (phone.Run() == SessionStart::NOT_STARTED) {
    report.result = SessionResult::FAILED;
    report.reason = closedBeforeStart;
  }
}

// The WinUSB route: every connection that gives up before "STR!" was a
// failed open attempt of the installer; the next one is taken.
void ServeTcp(TcpListener& listener, PhoneOptions& options, OutputFolder* out, Deadline connect,
              Deadline overall, SessionReport& report) {
  // Both deadlines are fixed before the loop, so failed attempts use up the same time and do not
  // extend it.
  for (;;) {
    int connection = -1;
    IoStatus accepted = listener.Accept(Earlier(connect, overall), connection);
    if (accepted != IoStatus::OK) {
      // A time-out has two meanings. If overall has expired, the result is TIMEOUT; if only the
      // shorter connect limit has run out, it is NO_CONNECTION. With limits of 30 s and 600 s and
      // no caller, Accept ends at 30 s and the result is NO_CONNECTION.
      bool late = accepted == IoStatus::TIMEOUT;
      report.result = !late ? (accepted == IoStatus::INTERRUPTED ? SessionResult::INTERRUPTED
                                                                 : SessionResult::FAILED)
                      : Expired(overall) ? SessionResult::TIMEOUT
                                         : SessionResult::NO_CONNECTION;
      // A stop signal here reads "interrupted by a signal while waiting for a connection".
      report.reason = late
                          ? "no installer sent \"STR!\" in time"
                          : std::string(IoStatusText(accepted)) + " while waiting for a connection";
      return;
    }
    // Link and boot loader live for one pass, so each connection starts with fresh ones, while the
    // report is shared by all passes.
    TcpLink link(connection, listener);
    BootLoader phone(link, options, out, connect, overall, report);
    if (phone.Run() == SessionStart::ENDED) return;
  }
}

}  // namespace

// Each route follows the same order: create the endpoint, announce it, serve, and keep for the
// summary what the route object knows. Announcing earlier would invite the installer to an
// endpoint that does not exist yet.
int main(int argc, char** argv) {
  PhoneOptions options;
  std::string message;
  switch (ParsePhoneOptions(argc, argv, options, message)) {
    case ParseOutcome::HELP:
      std::fputs(message.c_str(), stdout);
      return EXIT_COMPLETED;
    case ParseOutcome::ERROR:
      std::fprintf(stderr, "virtual-phone: %s\n", message.c_str());
      return EXIT_BAD_COMMAND_LINE;
    case ParseOutcome::RUN:
      break;
  }
  // Comes before any route is opened, so threads started later inherit the blocked stop signals.
  InstallStopHandlers();
  // Both clocks start before the setup, so time spent creating the folder and the route counts
  // against them.
  Deadline overall = DeadlineIn(options.timeout);
  Deadline connect = DeadlineIn(options.connectTimeout);

  std::string error;
  OutputFolder folder;
  // Stays null when no output folder was asked for. The folder itself is declared outside the
  // branches, so its descriptor stays open until main returns.
  OutputFolder* out = nullptr;
  if (!options.outDir.empty()) {
    if (!folder.Open(options.outDir, error)) return SetupFailed(error);
    out = &folder;
  }

  SessionReport report;
  // The route objects end with their branch, so whatever the summary needs from them is copied
  // here first.
  RouteInfo route = {options.route, "", "", "", 0};
  if (options.route == Route::SERIAL) {
    SerialRoute serial;
    bool created = options.linkPath.empty()
                       ? serial.CreateInPrefix(options.prefix, options.serialNumber, error)
                       : serial.CreateAt(options.linkPath, error);
    if (!created) return SetupFailed(error);
    route.device = serial.DeviceName();
    route.link = serial.LinkPath();
    route.pty = serial.SlavePath();
    std::string ready = "serial " + route.link + " " + route.pty;
    // The device name comes last because it may be empty; the fields before it keep their places
    // either way.
    if (!route.device.empty()) ready += " " + route.device;
    if (!AnnounceReady(options, ready, error)) return SetupFailed(error);
    ServeOnce(serial, "the pseudo-terminal closed before \"STR!\"", options, out, connect, overall,
              report);
  } else if (options.route == Route::TTY) {
    TtyRoute tty;
    if (!tty.Open(options.ttyPath, error)) return SetupFailed(error);
    route.path = options.ttyPath;
    if (!AnnounceReady(options, "tty " + route.path, error)) return SetupFailed(error);
    ServeOnce(tty, "the terminal hung up before \"STR!\"", options, out, connect, overall, report);
  } else if (options.route == Route::FUNCTIONFS) {
    FunctionFsRoute bulk;
    if (!bulk.Open(options.functionFsDir, error)) return SetupFailed(error);
    route.path = options.functionFsDir;
    if (!AnnounceReady(options, "functionfs " + route.path, error)) return SetupFailed(error);
    ServeOnce(bulk, "the host side went away before \"STR!\"", options, out, connect, overall,
              report);
    // Has to be read inside this branch, while bulk still exists.
    ControlRecord controls = bulk.Controls();
    route.lineStates = controls.lineStates;
    route.refusedRequests = controls.refusedRequests;
  } else {
    TcpListener listener;
    if (!listener.Listen(options.port, error)) return SetupFailed(error);
    route.port = listener.Port();
    if (!AnnounceReady(options, "tcp 127.0.0.1 " + std::to_string(route.port), error)) {
      return SetupFailed(error);
    }
    ServeTcp(listener, options, out, connect, overall, report);
  }

  PrintPartitions(report, stdout);
  for (const Fault& f : options.faults) {
    // A fault whose times is still 0 after the session was requested but never happened, which
    // would make a test that relies on it meaningless.
    if (f.times == 0) std::printf("Note: %s never took effect\n", f.option.c_str());
  }
  PrintOutcome(report, stdout);
  // A summary that cannot be written gives the setup exit code, even after a completed session.
  if (!options.summaryFile.empty() &&
      !WriteSummary(options.summaryFile, SummaryJson(report, route, options.faults), error)) {
    return SetupFailed(error);
  }
  return report.result == SessionResult::COMPLETED ? EXIT_COMPLETED : EXIT_NOT_COMPLETED;
}
