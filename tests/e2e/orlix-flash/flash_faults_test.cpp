// The faults people meet on real desktops, each a row: orlix-flash against
// the virtual phone as two processes, with the exit status, the words, the
// JSON result and what the phone received.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/orlix-flash/rehearsal.h"
#include "tests/support/pattern_bytes.h"

namespace {

// The user ID that Linux systems commonly give to "nobody"; a run under it lacks root's power to
// pass over file permissions.
constexpr int NOBODY = 65534;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A run that asked for JSON: the events on stdout, the words on stderr.
struct JsonRun {
  // The process's own exit status, kept apart from result["exitCode"] so that a test can compare
  // the two.
  int status;
  std::string words;
  nlohmann::json result;
};

// Waits for the end first, since the result is only there once the run is over. The streams are
// read after that, so both are complete.
JsonRun Finish(ProgramRun& flash) {
  JsonRun run;
  run.status = flash.Wait(RUN_LIMIT_MS);
  run.words = flash.Errors();
  run.result = ResultOf(flash.Output());
  return run;
}

std::string Log(Rehearsal& rehearsal) {
  return ReadText(rehearsal.package() / "orlix-flasher.log");
}

// A package big enough that a signal can come in the middle of its transfer.
const std::string LONG_CONFIG = "misc raw 1m\nboot raw 1m boot.img\nsystem raw 8m system.img\n";
std::vector<Image> LongImages() {
  // Five blocks of 540672 bytes and 77 more make 2703437, so system ends with a short sixth block.
  return {{"boot.img", PatternBytes(1000, 6), 1000, "boot"},
          {"system.img", PatternBytes(5 * 540672 + 77, 7), 5 * 540672 + 77, "system"}};
}

// A closed stream or a closed terminal loses nothing: the installation goes
// on to its end, and its log says so.
TEST(FlashFaults, NoClosedStreamOrTerminalLosesThePhone) {
  // Each row takes away something the program writes to while the phone is being flashed. A write
  // to a closed pipe raises SIGPIPE, which ends a process by default; the run must outlive that as
  // well as SIGHUP.
  struct Case {
    const char* name;
    bool json;
    bool terminal;
    // How many lines of output are read before the stream is closed; -1 in the terminal's row sets
    // no such limit.
    int outputLines;
    bool hangUp;
  };
  const Case cases[] = {
      {"stdout closed after 3 lines", false, false, 3, false},
      {"--json piped into head -n 4", true, false, 4, false},
      {"the terminal closed mid-transfer (SIGHUP)", false, true, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RowTime row(c.name);
    Rehearsal rehearsal(LONG_CONFIG, LongImages());
    // Slows the third partition, so the terminal can still be closed while its blocks are under
    // way.
    ASSERT_TRUE(rehearsal.StartPhone({"--delay", "ebk:2=0.2"}));
    ProgramRun::Setup setup;
    setup.terminal = c.terminal;
    setup.outputLines = c.outputLines;
    std::vector<std::string> options = {"--yes", "--port", rehearsal.PortOption()};
    if (c.json) options.push_back("--json");
    auto flash = rehearsal.Flash(options, setup);
    if (c.hangUp) {
      // The progress line counts partitions from 1, so this is system, the last and longest one.
      ASSERT_TRUE(flash->WaitForOutput("system (3 of 3)", 20000)) << flash->Output();
      flash->HangUp();
    }
    EXPECT_EQ(0, flash->Wait(RUN_LIMIT_MS)) << flash->Errors();
    EXPECT_EQ("completed", rehearsal.PhoneSummary()["result"]);
    rehearsal.ExpectFlashedExactly();
    const std::string log = Log(rehearsal);
    EXPECT_TRUE(Has(log, "  installation finished\n")) << log;
    EXPECT_TRUE(Has(log, "  result:\n    Congratulations! Installation successfully completed."))
        << log;
    // Compared as two bools, so the note must be there after a hang-up and must be absent in the
    // other rows.
    EXPECT_EQ(c.hangUp, Has(log, "the terminal went away (SIGHUP)")) << log;
    if (c.outputLines > 0) {
      // Checks the arrangement itself: if more lines had been read, the stream would not have been
      // closed when the row says it was.
      EXPECT_EQ(static_cast<size_t>(c.outputLines), Lines(flash->Output()).size());
    }
  }
}

// A stop says what stopped the run; while the boot tool runs, the tool is
// ended with it.
TEST(FlashFaults, StopsSayWhatStoppedThem) {
  {
    SCOPED_TRACE("SIGTERM mid-transfer");
    const RowTime row("SIGTERM mid-transfer");
    Rehearsal rehearsal(LONG_CONFIG, LongImages());
    ASSERT_TRUE(rehearsal.StartPhone({"--delay", "ebk:2=0.3", "--step-timeout", "2"}));
    auto flash = rehearsal.Flash({"--yes", "--json", "--port", rehearsal.PortOption()});
    // Waits for a block of system, counted from 0 in the events, so that the stop falls into the
    // transfer with misc and boot done.
    ASSERT_TRUE(flash->WaitForOutput("\"event\":\"block\",\"partition\":2", 20000));
    flash->Signal(SIGTERM);
    const JsonRun run = Finish(*flash);
    // A stop by SIGTERM also gives 130, the status of Ctrl+C, and not 143; what asked for the stop
    // is told by the words and by stopRequestedBy.
    EXPECT_EQ(130, run.status);
    EXPECT_TRUE(Has(run.words,
                    "Stopped by a request to terminate (SIGTERM) after the block in "
                    "progress.\nComplete on the phone: misc, boot."))
        << run.words;
    EXPECT_EQ("SIGTERM", run.result["stopRequestedBy"]);
    EXPECT_EQ((nlohmann::json{"misc", "boot"}), run.result["completePartitions"]);
    EXPECT_EQ("ok", rehearsal.PhoneSummary()["partitions"][1]["verdict"]);
    EXPECT_TRUE(Has(Log(rehearsal), "stop asked for by a request to terminate (SIGTERM)"));
  }
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal == SIGTERM ? "SIGTERM during the boot tool"
                                   : "Ctrl+C during the boot tool");
    const RowTime row(signal == SIGTERM ? "SIGTERM during the boot tool"
                                        : "Ctrl+C during the boot tool");
    Rehearsal rehearsal(SMALL_CONFIG, SmallImages());
    const fs::path pid = rehearsal.folder() / "tool.pid";
    // The shell writes its process ID and then becomes sleep through exec, so the ID in the file
    // is that of the sleeping process. Without exec, ending the shell could leave a sleep behind
    // that the test does not know of.
    rehearsal.BootToolDoes("echo $$ > '" + pid.string() + "'\nexec sleep 60");
    auto flash = rehearsal.Flash({"--yes", "--json", "--port", rehearsal.PortOption()});
    // Up to 2000 waits of 10 ms, about 20 s. The size is checked too, because the shell creates
    // the file before echo has written the number into it.
    for (int i = 0; i < 2000 && (!fs::exists(pid) || fs::file_size(pid) == 0); ++i) usleep(10000);
    // Used after the run with signal 0, which sends nothing and only asks whether the process
    // exists. An ended process that nobody has waited for still exists in that sense, so the tool
    // must have been collected as well.
    const pid_t tool = static_cast<pid_t>(std::stol(ReadText(pid)));
    const auto start = std::chrono::steady_clock::now();
    flash->Signal(signal);
    const JsonRun run = Finish(*flash);
    row.Measured(MillisecondsSince(start));
    // Far below the 60 s the tool would sleep, so waiting for it to end by itself would fail here.
    EXPECT_LE(MillisecondsSince(start), 3000);
    EXPECT_EQ(130, run.status);
    EXPECT_TRUE(Has(run.words, "before anything was written to the phone.")) << run.words;
    EXPECT_TRUE(run.result["cancelled"].get<bool>());
    // No tool is left running once the flasher is gone.
    EXPECT_NE(0, kill(tool, 0));
    EXPECT_TRUE(Has(Log(rehearsal), "the stop was passed on to the boot tool"));
  }
  {
    SCOPED_TRACE("Ctrl+C, then a refused block");
    const RowTime row("Ctrl+C, then a refused block");
    Rehearsal rehearsal(LONG_CONFIG, LongImages());
    // The one second of delay leaves time for the signal to arrive before the phone refuses the
    // block.
    ASSERT_TRUE(rehearsal.StartPhone({"--delay", "nxt:2:1=1", "--ebk-status", "2:1=2"}));
    auto flash = rehearsal.Flash({"--yes", "--json", "--port", rehearsal.PortOption()});
    ASSERT_TRUE(flash->WaitForOutput("\"event\":\"block\",\"partition\":2", 20000));
    flash->Signal(SIGINT);
    const JsonRun run = Finish(*flash);
    // The failure decides the status, 1 and not 130, although the stop had been asked for earlier.
    EXPECT_EQ(1, run.status);
    EXPECT_EQ((std::vector<std::string>{"send partition data failed", "Partition CRC error"}),
              Chain(run.words));
    EXPECT_TRUE(Has(run.words,
                    "A stop had been asked for by Ctrl+C, but the installation "
                    "failed first."))
        << run.words;
    EXPECT_FALSE(Has(run.words, "Stopped by")) << run.words;
    // cancelled stays false as the run did not end by the stop, while stopRequestedBy still
    // records that there was one.
    EXPECT_FALSE(run.result["cancelled"].get<bool>());
    EXPECT_EQ("Ctrl+C", run.result["stopRequestedBy"]);
  }
}

// A phone that falls silent while it stays connected, even one that keeps
// sending filler, fails 10 s after it went silent; one that hangs up fails at
// once.
TEST(FlashFaults, SilentAndVanishedPhonesEndTheRun) {
  struct Case {
    const char* name;
    std::vector<std::string> phone;
    const char* silentFrom;  // the words on stderr from which the phone is silent
    std::vector<std::string> chain;
    // The bounds for the time from the words in silentFrom to the end of the run. For the limit of
    // 10 s they are 9 and 13 s, as the words and the silence do not begin at the same moment.
    long long atLeastMs;
    long long atMostMs;
  };
  // Three entries, the middle one without words. The length also serves below: only the rows with
  // this chain got past the layout, so only they must tell of the new run.
  const std::vector<std::string> blockChain = {"send partition data failed", "",
                                               "wait marker fails"};
  // The silent phones hold the line for 20 s, twice the limit, so it is the program that gives up
  // and not the phone that hangs up. The filler row shows that arriving bytes do not restart the
  // 10 s unless they are the awaited answer.
  const Case cases[] = {
      {"silent before RDY!",
       {"--silent", "rdy", "--silence-hold", "20"},
       "Connected to",
       {"USB init failed", "wait marker fails"},
       9000,
       13000},
      {"silent before a block",
       {"--silent", "nxt", "--silence-hold", "20"},
       "Sending the",
       blockChain,
       9000,
       13000},
      {"filler while silent before a block",
       {"--silent", "nxt", "--silence-hold", "20", "--silence-filler", "0.1"},
       "Sending the",
       blockChain,
       9000,
       13000},
      {"hang-up before a block", {"--hangup", "nxt"}, "Sending the", blockChain, 0, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RowTime row(c.name);
    Rehearsal rehearsal(SMALL_CONFIG, SmallImages());
    ASSERT_TRUE(rehearsal.StartPhone(c.phone));
    auto flash = rehearsal.Flash({"--yes", "--json", "--port", rehearsal.PortOption()});
    // The clock starts only when the words appear, so the start of the program and the boot tool's
    // run do not count.
    ASSERT_TRUE(flash->WaitForErrors(c.silentFrom, 20000)) << flash->Errors();
    const auto start = std::chrono::steady_clock::now();
    const JsonRun run = Finish(*flash);
    const long long waited = MillisecondsSince(start);
    row.Measured(waited);
    EXPECT_EQ(1, run.status);
    EXPECT_EQ(c.chain, Chain(run.words)) << run.words;
    EXPECT_GE(waited, c.atLeastMs);
    EXPECT_LE(waited, c.atMostMs);
    EXPECT_FALSE(run.result["success"].get<bool>());
    // Once the layout went out the user hears that the phone needs a new run.
    EXPECT_EQ(c.chain.size() == 3, Has(run.words, "needs a new run")) << run.words;
  }
}

// A listening socket whose queue is full: the kernel drops further
// connections unanswered, as a host that never accepts.
class DeafListener {
 public:
  // Port 0 in the zeroed address lets the kernel choose a free one, which getsockname then reads
  // back into the same address for the connections below.
  DeafListener() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The order matters: the socket gets its address, then listens, then is asked for its port. If
    // a step fails, the constructor returns with port_ still 0.
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listener_, 0) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    // With a backlog of 0 a few connections fill the queue. The sockets are non-blocking because a
    // connection that finds no room would otherwise hold up the test; for the same reason the
    // result of connect is not looked at.
    for (int& client : fillers_) {
      client = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      connect(client, reinterpret_cast<sockaddr*>(&address), size);
    }
    // Gives the kernel 100 ms to put the connections into the queue before the program tries its
    // own.
    usleep(100000);
  }
  ~DeafListener() {
    // The fillers stay open as long as the object lives. After an early return they are still -1,
    // for which close merely reports an error.
    for (int client : fillers_) close(client);
    close(listener_);
  }
  std::string Port() const { return "tcp:127.0.0.1:" + std::to_string(port_); }

 private:
  int listener_ = -1;
  int fillers_[3] = {-1, -1, -1};
  uint16_t port_ = 0;
};

// Ports that cannot work say so at once, with the system's words and what to
// do; the terminal orlix-flash runs in is refused before anything touches it.
TEST(FlashFaults, PortsThatCannotWorkSaySoAtOnce) {
  struct Case {
    const char* name;
    // A function and not a string, because the path depends on a rehearsal that each row creates
    // only when it runs.
    std::function<std::string(Rehearsal&)> port;  // after the phone, if any, has started
    bool phone;
    // Whether the rehearsal's boot tool is given to the program. Without one nothing could bring a
    // missing port, so the first row must fail at once instead of waiting.
    bool bootTool;
    // The user the program runs as; -1 keeps the test's own.
    int user;
    int status;
    std::vector<std::string> words;
    long long atMostMs;
    // The empty default lets a row leave this field out. The rows use it to rule out advice that
    // would not fit the cause.
    std::vector<std::string> never = {};  // words that must not be there
  };
  const Case cases[] = {
      {"missing, with no boot tool to bring it",
       [](Rehearsal& r) { return (r.folder() / "no-such-port").string(); },
       false,
       false,
       -1,
       2,
       {"no such device. Put the phone into its boot loader"},
       2000},
      {"a regular file",
       [](Rehearsal& r) {
         std::ofstream(r.folder() / "a-file") << "x";
         return (r.folder() / "a-file").string();
       },
       false,
       true,
       -1,
       2,
       {"is a regular file, not a serial device"},
       2000},
      {"a folder",
       [](Rehearsal& r) { return r.folder().string(); },
       false,
       true,
       -1,
       2,
       {"is a folder, not a serial device"},
       2000},
      {"/dev/null",
       [](Rehearsal&) { return std::string("/dev/null"); },
       false,
       true,
       -1,
       2,
       {"--port /dev/null is no serial device (a mem device)"},
       2000,
       {"USB init failed"}},
      {"no permission",
       [](Rehearsal& r) {
         // The mode is taken off the device that the port's path leads to. Root may open it all
         // the same, so this row runs as another user.
         fs::permissions(fs::canonical(r.port()), fs::perms::none);
         return r.port().string();
       },
       true,
       true,
       NOBODY,
       1,
       {"Permission denied", "dialout", "log out and in again"},
       2000,
       {"--udev-rule"}},
      {"held by another program",
       [](Rehearsal& r) {
         // The lock lasts as long as this descriptor is open, so it must outlive the function.
         // Being static it stays open during the run; another call would close the former one
         // first.
         static int holder = -1;
         if (holder >= 0) close(holder);
         // O_NOCTTY keeps the pseudo-terminal from becoming the test's own controlling terminal.
         holder = open(r.port().c_str(), O_RDWR | O_NOCTTY);
         // Such a lock is advisory: it does not keep others from opening the device, so the
         // program has to find out about the holder itself.
         flock(holder, LOCK_EX);
         return r.port().string();
       },
       true,
       true,
       -1,
       1,
       {"held by another program", "fuser -v"},
       2000,
       {"ModemManager", "--udev-rule"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RowTime row(c.name);
    Rehearsal rehearsal(SMALL_CONFIG, SmallImages());
    if (c.phone) {
      // Both timeouts are short because the program is not expected to talk to this phone, which
      // then ends by itself.
      ASSERT_TRUE(rehearsal.StartPhone({"--connect-timeout", "3", "--step-timeout", "2"}));
    }
    ProgramRun::Setup setup;
    setup.user = c.user;
    if (c.user >= 0) {
      // The package and its folder readable by that user; the log goes
      // wherever it can.
      for (const fs::path& p : {rehearsal.folder(), rehearsal.package()}) {
        // Read and search permission on both folders, since reaching a file takes the right to
        // pass through every folder above it.
        fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
      }
      fs::permissions(rehearsal.folder() / "boot-tool", fs::perms::all);
      // Opening the stream creates the tool's log now, so that the next line can open it to
      // everybody; the other user might not be allowed to create a file in this folder.
      std::ofstream(rehearsal.folder() / "boot-tool.log").flush();
      fs::permissions(rehearsal.folder() / "boot-tool.log", fs::perms::all);
      for (const fs::directory_entry& file : fs::directory_iterator(rehearsal.package())) {
        fs::permissions(file.path(), fs::perms::owner_all | fs::perms::others_read);
      }
    }
    // Called after the phone has started and the modes are set, as two of the functions work on
    // the phone's port.
    const std::string port = c.port(rehearsal);
    const auto start = std::chrono::steady_clock::now();
    auto flash = rehearsal.Flash({"--yes", "--json", "--port", port}, setup, c.bootTool);
    const JsonRun run = Finish(*flash);
    row.Measured(MillisecondsSince(start));
    EXPECT_LE(MillisecondsSince(start), c.atMostMs);
    EXPECT_EQ(c.status, run.status) << run.words;
    for (const std::string& words : c.words) EXPECT_TRUE(Has(run.words, words)) << run.words;
    for (const std::string& words : c.never) EXPECT_FALSE(Has(run.words, words)) << run.words;
    // The JSON result must give the same status as the process, in refused and in failed runs.
    EXPECT_EQ(c.status, run.result["exitCode"]);
    // PhoneGotALayout is asked only in the rows that started a phone.
    if (c.phone) {
      EXPECT_FALSE(rehearsal.PhoneGotALayout());
    }
  }
  {
    SCOPED_TRACE("a listener that never accepts, --wait 2");
    const RowTime row("a listener that never accepts, --wait 2");
    Rehearsal rehearsal(SMALL_CONFIG, SmallImages());
    // Must live until the run is over, since its destructor closes the sockets that keep the queue
    // full.
    DeafListener listener;
    const auto start = std::chrono::steady_clock::now();
    auto flash = rehearsal.Flash({"--yes", "--json", "--wait", "2", "--port", listener.Port()});
    const JsonRun run = Finish(*flash);
    const long long waited = MillisecondsSince(start);
    row.Measured(waited);
    EXPECT_EQ(1, run.status);
    // At least 1.5 s shows that the run used its wait of 2 s, and at most 4 s that a connection
    // without an answer did not hold it beyond that.
    EXPECT_GE(waited, 1500);
    EXPECT_LE(waited, 4000);
    EXPECT_TRUE(Has(run.words, "Failed: no device opened within 2 s; the last try: " +
                                   listener.Port() + ": Connection timed out."))
        << run.words;
  }
}

// Its own terminal is refused before anything is written to it, and the
// terminal keeps its settings.
TEST(FlashFaults, TheOwnTerminalIsNeverThePhone) {
  Rehearsal rehearsal(SMALL_CONFIG, SmallImages());
  ProgramRun::Setup setup;
  // Gives the program a terminal of its own, which is what /dev/tty means to the process that
  // opens it.
  setup.terminal = true;
  auto flash = rehearsal.Flash({"--yes", "--port", "/dev/tty"}, setup);
  const auto start = std::chrono::steady_clock::now();
  // Status 2, as for the other ports refused before the run begins.
  EXPECT_EQ(2, flash->Wait(RUN_LIMIT_MS)) << flash->Output();
  EXPECT_LE(MillisecondsSince(start), 2000);
  EXPECT_TRUE(Has(flash->Output(), "--port /dev/tty is the terminal orlix-flash runs in"))
      << flash->Output();
  // Bytes sent to /dev/tty would show up in the terminal's output, so their absence there shows
  // that nothing of the conversation was written to it.
  EXPECT_FALSE(Has(flash->Output(), "STR!"));
  EXPECT_EQ(std::vector<std::string>{}, rehearsal.ToolWords());
}

// Boot tools that fail and packages that cannot be flashed end at once with
// their reason, the phone untouched.
TEST(FlashFaults, BootToolsAndPackagesThatCannotWork) {
  struct Case {
    const char* name;
    std::string config;
    // Prepares the row and returns options to add. It runs after the phone has started and before
    // the program does.
    std::function<std::vector<std::string>(Rehearsal&)> arrange;  // more options
    std::vector<std::string> words;
    std::vector<std::string> chain;
  };
  const Case cases[] = {
      {"a boot tool that is missing",
       SMALL_CONFIG,
       [](Rehearsal&) {
         // The only row that returns options: it names its own boot tool, one that does not exist.
         return std::vector<std::string>{"--boot-tool", "/nonexistent-tool"};
       },
       {"Failed: /nonexistent-tool enterbootloader could not be started: No such file or "
        "directory."},
       {"USB init failed"}},
      {"a boot tool that exits 3",
       SMALL_CONFIG,
       [](Rehearsal& r) {
         r.BootToolDoes("exit 3");
         return std::vector<std::string>{};
       },
       {"enterbootloader, exit status 3."},
       {"USB init failed"}},
      {"an image removed after loading",
       SMALL_CONFIG,
       [](Rehearsal& r) {
         // The boot tool runs after the layout and its files have been loaded and before they are
         // sent, so removing the image in it hits exactly the time between the two.
         r.BootToolDoes("rm -f '" + (r.package() / "boot.img").string() + "'");
         return std::vector<std::string>{};
       },
       {"partition boot: boot.img no longer opens: No such file or directory"},
       {"partition files changed since loading", "open partition file failed"}},
      {"an empty layout",
       "; nothing to flash\n",
       [](Rehearsal&) { return std::vector<std::string>{}; },
       {"The layout has no partitions", "Nothing was sent to the phone."},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RowTime row(c.name);
    Rehearsal rehearsal(c.config, SmallImages());
    ASSERT_TRUE(rehearsal.StartPhone({"--connect-timeout", "3", "--step-timeout", "2"}));
    std::vector<std::string> options = {"--yes", "--json", "--port", rehearsal.PortOption()};
    const std::vector<std::string> more = c.arrange(rehearsal);
    // Options from arrange mean that the row brings its own boot tool, so the rehearsal's must not
    // be passed along with it. With an empty list the rehearsal's tool is used, with the behaviour
    // set by BootToolDoes.
    const bool ownTool = !more.empty();
    options.insert(options.end(), more.begin(), more.end());
    ProgramRun::Setup setup;
    auto flash = rehearsal.Flash(options, setup, !ownTool);
    const auto start = std::chrono::steady_clock::now();
    const JsonRun run = Finish(*flash);
    row.Measured(MillisecondsSince(start));
    EXPECT_LE(MillisecondsSince(start), 3000);
    EXPECT_EQ(1, run.status) << run.words;
    for (const std::string& words : c.words) EXPECT_TRUE(Has(run.words, words)) << run.words;
    // For the empty layout the chain is empty too: the run ends with its words alone, without an
    // error report.
    EXPECT_EQ(c.chain, Chain(run.words)) << run.words;
    EXPECT_EQ(1, run.result["exitCode"]);
    EXPECT_FALSE(rehearsal.PhoneGotALayout());
  }
}

// A package folder that cannot be one: the words, exit status 2, and no more
// (no leak report of a sanitizer build either).
TEST(FlashFaults, PackageFoldersThatCannotBeFlashed) {
  Rehearsal rehearsal(SMALL_CONFIG, SmallImages());
  std::ofstream(rehearsal.folder() / "a-file") << "x";
  const fs::path locked = rehearsal.folder() / "locked";
  fs::create_directory(locked);
  // Takes away every permission, the owner's too, so that reading the folder is refused to anyone
  // but root.
  fs::permissions(locked, fs::perms::none);
  // Others may pass through the rehearsal's folder but not list it. The refusal in the last row
  // then comes from the locked folder itself and not from the one above it.
  fs::permissions(rehearsal.folder(), fs::perms::owner_all | fs::perms::others_exec);
  const struct {
    const char* name;
    fs::path folder;
    int user;
    const char* words;
  } cases[] = {
      {"missing", rehearsal.folder() / "none", -1, "cannot be found: No such file or directory"},
      {"a file", rehearsal.folder() / "a-file", -1, "is a file; give the folder that holds"},
      {"unreadable", locked, NOBODY, "cannot be read: Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RowTime row(c.name);
    // Switching to another user takes root, so a test run without it checks instead that the
    // folder is closed to its own user.
    if (c.user >= 0 && geteuid() != 0) {
      // Without root the folder is unreadable to its own owner already.
      ASSERT_NE(0, access(locked.c_str(), R_OK));
    }
    ProgramRun::Setup setup;
    // Started directly and not through Rehearsal::Flash, as the folder on the command line is the
    // very thing that varies.
    setup.program = ORLIX_FLASH_PATH;
    setup.arguments = {"--json", "--yes", c.folder.string()};
    setup.user = c.user;
    ProgramRun flash(setup);
    EXPECT_EQ(2, flash.Wait(RUN_LIMIT_MS)) << flash.Errors();
    EXPECT_TRUE(Has(flash.Errors(), c.words)) << flash.Errors();
    // A sanitizer's report would go to stderr with the words, so its name there means that a leak
    // or another error was found on this early way out.
    EXPECT_FALSE(Has(flash.Errors(), "Sanitizer")) << flash.Errors();
    EXPECT_EQ(2, ResultOf(flash.Output())["exitCode"]);
  }
  // Gives the owner the rights back, which listing and deleting the folder need.
  fs::permissions(locked, fs::perms::owner_all);
}

// A log that cannot be opened, or whose writes fail, is said so with its path
// and the system's words, and never named as the log.
TEST(FlashFaults, ALogThatCannotBeWrittenChangesNothingElse) {
  // The first log fails when it is opened, as its folder does not exist; the second opens, and
  // each write to it fails.
  const struct {
    const char* name;
    std::string log;
    const char* words;
  } cases[] = {
      {"no such folder", "no-folder/x.log", "No such file or directory"},
      {"every write fails", "/dev/full", "No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rehearsal rehearsal(SMALL_CONFIG, SmallImages());
    ASSERT_TRUE(rehearsal.StartPhone({}));
    // An absolute path is used as it stands; the other is put under the rehearsal's folder, where
    // nothing creates no-folder.
    const std::string path = c.log[0] == '/' ? c.log : (rehearsal.folder() / c.log).string();
    auto flash =
        rehearsal.Flash({"--yes", "--json", "--port", rehearsal.PortOption(), "--log", path});
    // The phone is flashed and the status stays 0: a missing log does not make a good installation
    // a failed one.
    EXPECT_EQ(0, flash->Wait(RUN_LIMIT_MS)) << flash->Output();
    const nlohmann::json result = ResultOf(flash->Output());
    // The message must be the last line, the text after the last line break. Without a break rfind
    // gives npos, and adding 1 wraps it to 0, which takes the whole text.
    const std::string text = result["text"];
    EXPECT_EQ("No log file could be written: " + path + ": " + c.words + ".",
              text.substr(text.rfind('\n') + 1));
    EXPECT_TRUE(result["log"].is_null()) << result;
    EXPECT_EQ("completed", rehearsal.PhoneSummary()["result"]);
    rehearsal.ExpectFlashedExactly();
    // The program must not fall back to its usual log in the package folder without saying so.
    EXPECT_FALSE(fs::exists(rehearsal.package() / "orlix-flasher.log"));
  }
}

}  // namespace
