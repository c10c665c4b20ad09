// orlix-flash against the virtual phone, natively: the real program and the
// phone as two processes, over a pseudo-terminal and over TCP.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "orlix_version.h"
#include "tests/e2e/orlix-flash/rehearsal.h"
#include "tests/support/pattern_bytes.h"

namespace {

// The reference run: the program's words, the boot tool's calls, the phone's own summary, the
// flashed bytes and the log are each checked, so that no side is believed on its word alone.
TEST(FlashOverASerialLink, FlashesEveryPartitionExactly) {
  Rehearsal rehearsal(REHEARSAL_CONFIG, RehearsalImages());
  ASSERT_TRUE(rehearsal.StartPhone({}));
  auto flash = rehearsal.Flash({"--yes", "--port", rehearsal.PortOption()});
  // Wait comes before the output is read, so the checks below see the whole text. The streams are
  // printed on failure because the exit status alone tells little.
  EXPECT_EQ(0, flash->Wait(RUN_LIMIT_MS)) << flash->Output() << flash->Errors();
  const std::string output = flash->Output();
  EXPECT_NE(std::string::npos, output.find("accepted: 6 partitions")) << output;
  EXPECT_NE(std::string::npos, output.find("Connected to " + rehearsal.port().string())) << output;
  // The four images hold 540673 + 700000 + 1048576 + 307200 = 2596449 bytes, which is the 2.6 MB
  // named here. The duration and the rate vary from run to run and are left out of the comparison.
  EXPECT_NE(std::string::npos,
            output.find("Congratulations! Installation successfully completed.\nSent 2.6 MB in "));
  EXPECT_NE(std::string::npos, output.find("MB/s on average.\nLog: " +
                                           (rehearsal.package() / "orlix-flasher.log").string()));
  EXPECT_EQ("", flash->Errors());
  // The last call, "enable", belongs to a finished run; the failure tests below expect the list to
  // end at "disable".
  EXPECT_EQ((std::vector<std::string>{"enterbootloader", "disable", "enable"}),
            rehearsal.ToolWords());
  EXPECT_EQ("completed", rehearsal.PhoneSummary()["result"]);
  rehearsal.ExpectFlashedExactly();
  // The same log as the installer's: what wrote it and where (the program with
  // its version, the kernel), the package, the table, the tool's runs, the
  // device, each partition and the result.
  const std::string log = ReadText(rehearsal.package() / "orlix-flasher.log");
  // The test and the program run on the same machine, so uname gives here the very words the log
  // must hold.
  utsname system = {};
  ASSERT_EQ(0, uname(&system));
  const std::string kernel = std::string("  system: ") + system.sysname + " " + system.release;
  // This also fails when the kernel line is missing: find then gives npos, the largest value,
  // which is less than nothing.
  EXPECT_LT(log.find(kernel), log.find("  package folder: ")) << kernel << "\n" << log;
  // ORLIX_VERSION is a string literal that the preprocessor joins with its neighbours. The 540673
  // bytes of boot are one more than 540672, so they take a second block for a single byte.
  for (const char* line :
       {"  program: orlix-flash " ORLIX_VERSION ", ", "  package folder: ", "  partition table:\n",
        "    accepted: 6 partitions\n",
        "  boot tool: ", "boot-tool enterbootloader, exit status 0\n", "  device: ",
        "kestrel-port, opened at try 1\n", "  partition 1 boot: 540673 bytes in 2 blocks, ",
        "  partition 0 misc: no data\n", "  installation finished\n",
        "  result:\n    Congratulations! Installation successfully "
        "completed.\n"}) {
    EXPECT_NE(std::string::npos, log.find(line)) << line << "\n" << log;
  }
}

// Notepad's "UTF-8 with BOM": the mark is no part of the first line, whether
// that is a comment or the first partition.
TEST(FlashOverASerialLink, AByteOrderMarkIsNoPartOfTheFirstLine) {
  // The three bytes are U+FEFF in UTF-8.
  const std::string mark = "\xEF\xBB\xBF";
  // Cutting at "misc" drops the text before the first partition, so in the second round the mark
  // stands directly before a partition's name.
  const std::string withoutComment = REHEARSAL_CONFIG.substr(REHEARSAL_CONFIG.find("misc"));
  for (const std::string& config : {mark + REHEARSAL_CONFIG, mark + withoutComment}) {
    SCOPED_TRACE(config.substr(0, 12));
    Rehearsal rehearsal(config, RehearsalImages());
    ASSERT_TRUE(rehearsal.StartPhone({}));
    auto flash = rehearsal.Flash({"--yes", "--port", rehearsal.PortOption()});
    EXPECT_EQ(0, flash->Wait(RUN_LIMIT_MS)) << flash->Output() << flash->Errors();
    const nlohmann::json summary = rehearsal.PhoneSummary();
    EXPECT_EQ("completed", summary["result"]);
    // A mark taken for text would become part of this name, and the comparison would fail although
    // the run had completed.
    EXPECT_EQ("misc", summary["layout"]["entries"][0]["name"]);
    rehearsal.ExpectFlashedExactly();
  }
}

// The same package with StartPhone's second argument set. PortOption names whichever port the
// phone offers, so the call of the program does not change, nor does the expected result.
TEST(FlashOverTcp, FlashesEveryPartitionExactly) {
  Rehearsal rehearsal(REHEARSAL_CONFIG, RehearsalImages());
  ASSERT_TRUE(rehearsal.StartPhone({}, true));
  auto flash = rehearsal.Flash({"--yes", "--port", rehearsal.PortOption()});
  EXPECT_EQ(0, flash->Wait(RUN_LIMIT_MS)) << flash->Output() << flash->Errors();
  EXPECT_EQ("completed", rehearsal.PhoneSummary()["result"]);
  rehearsal.ExpectFlashedExactly();
}

// Scripts read the run back: every event parses, in the order of the run.
TEST(FlashOverASerialLink, JsonEventsTellTheWholeRun) {
  Rehearsal rehearsal(REHEARSAL_CONFIG, RehearsalImages());
  ASSERT_TRUE(rehearsal.StartPhone({}));
  auto flash = rehearsal.Flash({"--yes", "--json", "--port", rehearsal.PortOption()});
  ASSERT_EQ(0, flash->Wait(RUN_LIMIT_MS)) << flash->Errors();
  const std::vector<nlohmann::json> events = Events(flash->Output());
  // An ASSERT, not an EXPECT: front() and events[1] below must not be reached with too few events.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ("layout", events.front()["event"]);
  EXPECT_EQ(6u, events.front()["partitions"].size());
  EXPECT_EQ("connected", events[1]["event"]);
  EXPECT_EQ(rehearsal.port().string(), events[1]["device"]);
  EXPECT_EQ(1, events[1]["tries"]);
  // Block events give the size of one block each, not a running total, so they are added up here.
  uint64_t blockBytes = 0;
  std::vector<std::string> partitions;
  for (const nlohmann::json& event : events) {
    if (event["event"] == "block") blockBytes += event["bytes"].get<uint64_t>();
    if (event["event"] == "partition") partitions.push_back(event["name"]);
  }
  // Four terms for six partitions: the others send no block, yet each still has its partition
  // event in the list below, in the order of the layout.
  EXPECT_EQ(540673u + 700000u + 1048576u + 307200u, blockBytes);
  EXPECT_EQ((std::vector<std::string>{"misc", "boot", "system", "cache", "recovery", "userdata"}),
            partitions);
  // The result repeats for scripts what a user reads: the exit code must match the status of the
  // process, and the text must begin with the congratulation, which find tells by returning 0.
  const nlohmann::json result = ResultOf(flash->Output());
  EXPECT_TRUE(result["success"].get<bool>());
  EXPECT_EQ(0, result["exitCode"]);
  EXPECT_EQ(0u, result["text"].get<std::string>().find(
                    "Congratulations! Installation successfully completed."));
  EXPECT_TRUE(result["failures"].empty());
  EXPECT_EQ((rehearsal.package() / "orlix-flasher.log").string(), result["log"]);
}

// Every stage of the conversation that can fail, with the chain of the
// report newest first and exit status 1.
TEST(FlashFailures, EveryStageEndsWithItsChain) {
  // phone holds the options that make the virtual phone fail at one stage. chain holds the
  // expected report, newest entry first; an empty string stands for an entry without words, as in
  // the hang-up row. layoutSent tells whether the user must be told that the phone needs a new
  // run.
  const struct {
    const char* name;
    std::vector<std::string> phone;
    std::vector<std::string> chain;
    bool layoutSent;
  } cases[] = {
      {"layout refused", {"--cfn-status", "2"}, {"Config CRC failed"}, true},
      {"a block refused",
       {"--ebk-status", "0:1=2"},
       {"send partition data failed", "Partition CRC error"},
       true},
      {"final verdict refused", {"--eof-status", "0"}, {"EOF failed"}, true},
      {"hang-up before the layout verdict", {"--hangup", "cfn"}, {"", "wait marker fails"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rehearsal rehearsal(SMALL_CONFIG, SmallImages());
    ASSERT_TRUE(rehearsal.StartPhone(c.phone));
    auto flash = rehearsal.Flash({"--yes", "--port", rehearsal.PortOption()});
    EXPECT_EQ(1, flash->Wait(RUN_LIMIT_MS)) << flash->Output();
    const std::string text = flash->Output();
    // The place of "Failed: " is kept so that the search for the fixed heading starts there; the
    // heading must come after the reason, not just somewhere in the output.
    const size_t report = text.find("Failed: ");
    ASSERT_NE(std::string::npos, report) << text;
    EXPECT_NE(std::string::npos,
              text.find(".\nError happen\nRead below for more information\n\n", report))
        << text;
    EXPECT_EQ(c.chain, Chain(text)) << text;
    EXPECT_NE(std::string::npos, text.find("Info: engine/")) << text;
    // The layout went out: the phone needs a new run, and the user hears so.
    EXPECT_EQ(c.layoutSent, text.find("needs a new run") != std::string::npos) << text;
    // After a failure the tool is not called with "enable", unlike in a completed run.
    EXPECT_EQ((std::vector<std::string>{"enterbootloader", "disable"}), rehearsal.ToolWords());
    EXPECT_EQ("", flash->Errors());
  }
}

TEST(FlashFailures, BrokenLayoutTouchesNothing) {
  Rehearsal rehearsal("misc raw 1m\naveryveryverylongname raw 1m\n");
  auto flash = rehearsal.Flash({"--yes", "--port", rehearsal.PortOption()});
  EXPECT_EQ(1, flash->Wait(RUN_LIMIT_MS));
  EXPECT_EQ(0u, flash->Output().find("rejected: CONFIG: too long partition name\nline 2: "
                                     "averyveryverylongname raw 1m\n"
                                     "Nothing was sent to the phone.\nLog: "))
      << flash->Output();
  // An empty list proves that the boot tool did not run even once.
  EXPECT_EQ(std::vector<std::string>{}, rehearsal.ToolWords());
}

// A data file that is no regular file would be sent as nothing, or block the
// read: it is refused with what it is, before the boot tool ever runs.
TEST(FlashFailures, DataFilesThatAreNoFileTouchNothing) {
  const struct {
    const char* name;
    const char* config;
    const char* cause;
  } cases[] = {
      {"pipe without a writer", "boot raw|boot 5m p.img",
       "boot: p.img is a named pipe, not a file"},
      {"/dev/zero", "boot raw|boot 5m /dev/zero",
       "boot: /dev/zero is a character device, not a file"},
      {"socket", "boot raw|boot 5m p.img", "boot: p.img is a socket, not a file"},
      {"link to a device", "boot raw|boot filesize p.img",
       "boot: p.img is a character device, not a file"},
      {"folder", "boot raw|boot 5m p.img", "p.img is a folder"},
  };
  for (const auto& c : cases) {
    RowTime row(c.name);
    SCOPED_TRACE(c.name);
    Rehearsal rehearsal(std::string("misc raw 1m\n") + c.config + "\n");
    const fs::path path = rehearsal.package() / "p.img";
    const std::string kind = c.name;
    if (kind == "pipe without a writer") {
      // Opening a pipe to read waits until a writer appears, and none ever does here. A program
      // that opened it before looking at its kind would hang until the limit of Wait.
      ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
    }
    // The link is judged by what it leads to: the message must speak of a character device, not of
    // a link.
    if (kind == "link to a device") fs::create_symlink("/dev/null", path);
    if (kind == "folder") fs::create_directory(path);
    // Kept outside the branch because the socket stays open until the program has ended; -1 marks
    // the rows that have none.
    int socketFd = -1;
    if (kind == "socket") {
      socketFd = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      // sun_path is a short array of fixed size, and strcpy also writes the closing zero, so the
      // path must be strictly shorter than the array.
      ASSERT_LT(path.string().size(), sizeof address.sun_path);
      strcpy(address.sun_path, path.c_str());
      // bind is what creates the socket's entry in the file system, at the path the layout names.
      ASSERT_EQ(0, bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address));
    }
    auto flash = rehearsal.Flash({"--yes", "--port", rehearsal.PortOption()});
    EXPECT_EQ(1, flash->Wait(RUN_LIMIT_MS));
    if (socketFd >= 0) close(socketFd);
    EXPECT_EQ(0u, flash->Output().find(std::string("rejected: CONFIG: file not exist (") + c.cause +
                                       ")\nline 2: " + c.config +
                                       "\nNothing was sent to the phone.\nLog: "))
        << flash->Output();
    EXPECT_EQ(std::vector<std::string>{}, rehearsal.ToolWords());
  }
}

// Run where no flash.cfg is, orlix-flash says where it looked.
TEST(FlashFailures, MissingLayoutNamesWhereItLooked) {
  Rehearsal rehearsal("");
  // The package folder itself stays, so the run fails for the missing layout and not for a missing
  // folder.
  fs::remove(rehearsal.package() / "flash.cfg");
  auto flash = rehearsal.Flash({"--yes", "--port", rehearsal.PortOption()});
  EXPECT_EQ(1, flash->Wait(RUN_LIMIT_MS));
  const std::string text = flash->Output();
  // The first line gives the name as the program opened it, the second the full path, so that a
  // user in the wrong folder sees which one was searched.
  EXPECT_EQ(0u, text.find("rejected: CONFIG: can't open config file (flash.cfg: No such file or "
                          "directory)\nLooked for " +
                          rehearsal.package().string() +
                          "/flash.cfg: run orlix-flash in the package folder or give "
                          "PACKAGE_DIR.\nNothing was sent to the phone.\n"))
      << text;
}

// No phone is started, so the port's path does not exist and each try to open it fails until the 2
// s are over.
TEST(FlashFailures, NoDeviceWithinTheWait) {
  Rehearsal rehearsal(SMALL_CONFIG, SmallImages());
  const auto start = std::chrono::steady_clock::now();
  auto flash = rehearsal.Flash({"--yes", "--wait", "2", "--port", rehearsal.PortOption()});
  EXPECT_EQ(1, flash->Wait(RUN_LIMIT_MS));
  // Taken straight after Wait, so the checks of the text do not count as waiting.
  const long long waited = MillisecondsSince(start);
  EXPECT_EQ(std::vector<std::string>{"USB init failed"}, Chain(flash->Output()));
  EXPECT_NE(std::string::npos,
            flash->Output().find("Failed: no device opened within 2 s; the last try: " +
                                 rehearsal.port().string() + ": No such file or directory."))
      << flash->Output();
  // The lower bound tells a run that kept trying from one that gave up at the first failure; it
  // lies 200 ms below the 2 s to allow for timing. The upper bound leaves room for a slow machine.
  EXPECT_GE(waited, 1800);
  EXPECT_LE(waited, 10000);
}

// Flashing erases the phone: without --yes and without a terminal to ask,
// nothing happens.
TEST(FlashQuestion, NoTerminalWithoutYesRefuses) {
  Rehearsal rehearsal(SMALL_CONFIG, SmallImages());
  // The phone gives up by itself after 3 s, so that PhoneSummary has a result to show although
  // nobody connects.
  ASSERT_TRUE(rehearsal.StartPhone({"--connect-timeout", "3"}));
  auto flash = rehearsal.Flash({"--port", rehearsal.PortOption()});
  // Status 2 marks a run refused before it began; status 1 is for one that was rejected or failed.
  EXPECT_EQ(2, flash->Wait(RUN_LIMIT_MS));
  EXPECT_NE(std::string::npos, flash->Output().find("--yes"));
  EXPECT_EQ(std::vector<std::string>{}, rehearsal.ToolWords());
  EXPECT_EQ("no-connection", rehearsal.PhoneSummary()["result"]);
}

TEST(FlashQuestion, OnATerminalTheAnswerDecides) {
  // Each answer gets a rehearsal of its own, as a completed run leaves a phone that has been
  // written to.
  for (const char* answer : {"y\n", "n\n"}) {
    SCOPED_TRACE(answer);
    Rehearsal rehearsal(SMALL_CONFIG, SmallImages());
    ASSERT_TRUE(rehearsal.StartPhone({"--connect-timeout", "5"}));
    auto flash = rehearsal.Flash({"--port", rehearsal.PortOption()}, true);
    // The answer is typed only after the question is on the screen, so it is surely the question
    // that reads it.
    ASSERT_TRUE(flash->WaitForOutput("Flash it now? [y/N]", 10000)) << flash->Output();
    const bool yes = answer[0] == 'y';
    if (yes) {
      // Stopped as by Ctrl+Z and continued as by fg: the question is shown again.
      flash->Signal(SIGTSTP);
      // The pause lets the stop take effect first: a SIGCONT discards a stop signal that is still
      // pending, and the program would then never have been stopped.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      flash->Signal(SIGCONT);
      // The output is kept from the start, so "[y/N]" alone would match the first question. The
      // end of the first followed by the beginning of the second shows that it was asked again.
      ASSERT_TRUE(flash->WaitForOutput("[y/N] Flashing erases the phone", 5000)) << flash->Output();
    }
    flash->Type(answer);
    // Saying no ends with status 1, and the phone reports that nobody connected to it.
    EXPECT_EQ(yes ? 0 : 1, flash->Wait(RUN_LIMIT_MS)) << flash->Output();
    EXPECT_EQ(yes ? "completed" : "no-connection", rehearsal.PhoneSummary()["result"]);
    if (yes) {
      // The progress line is redrawn in place and cleared before the end.
      EXPECT_NE(std::string::npos,
                flash->Output().find("\rboot (1 of 1)  100 % of the package (0.6 MB)"))
          << flash->Output();
    }
  }
}

// Every relative path on the command line is taken from where the user is;
// the boot tool runs in the package folder and is told the device's full path.
TEST(FlashPaths, RelativePathsAreTakenFromWhereTheUserIs) {
  Rehearsal rehearsal(SMALL_CONFIG, SmallImages());
  ASSERT_TRUE(rehearsal.StartPhone({}));
  // Resolved through symbolic links, since the script's PWD and the paths the program prints are
  // compared with it as text.
  const fs::path here = fs::canonical(rehearsal.folder());
  fs::create_directory(here / "sub");
  const fs::path runs = here / "runs.txt";
  // The tool notes the folder it runs in and its arguments, one line for each call. The temporary
  // stream is closed by the end of the statement; Linux refuses to run a file that is still open
  // for writing.
  std::ofstream(here / "tool.sh") << "#!/bin/sh\necho \"$PWD $*\" >> '" << runs.string() << "'\n";
  fs::permissions(here / "tool.sh", fs::perms::owner_all);
  // Made relative to the folder the program is started in, so it would lead elsewhere if it were
  // resolved from the package folder.
  const std::string port = fs::relative(rehearsal.PortOption(), here).string();
  // {port} in the tool's command is replaced by the device's full path. The last argument, false,
  // leaves out the rehearsal's own boot tool, since this call names another.
  auto flash = rehearsal.Flash(
      {"--yes", "--boot-tool", "./tool.sh {port}", "--port", port, "--log", "sub/x.log"},
      ProgramRun::Setup{}, false);
  EXPECT_EQ(0, flash->Wait(RUN_LIMIT_MS)) << flash->Output();
  EXPECT_NE(std::string::npos, flash->Output().find("Log: " + (here / "sub/x.log").string()))
      << flash->Output();
  EXPECT_TRUE(fs::exists(here / "sub" / "x.log"));
  // The same relative name taken from the package folder would have led here.
  EXPECT_FALSE(fs::exists(rehearsal.package() / "sub"));
  // One expected line up to its last word: the folder the tool ran in, then the device. The two
  // paths are joined as text, so any ".." in port stays in it.
  const std::string tool =
      fs::canonical(rehearsal.package()).string() + " " + (here / port).string() + " ";
  EXPECT_EQ((std::vector<std::string>{tool + "enterbootloader", tool + "disable", tool + "enable"}),
            Lines(ReadText(runs)));
  rehearsal.ExpectFlashedExactly();
}

// The question reaches the user on their terminal also when standard output
// goes to a file, and the answer still decides.
TEST(FlashQuestion, AskedOnTheTerminalWhenOutputIsRedirected) {
  Rehearsal rehearsal(SMALL_CONFIG, SmallImages());
  ASSERT_TRUE(rehearsal.StartPhone({"--connect-timeout", "5"}));
  const fs::path script = rehearsal.folder() / "redirected.sh";
  // The script sends both output streams to a file, then exec puts the program in its place. The
  // terminal is then still the process's controlling terminal but no longer its output, and the
  // exit status that Wait gets is the program's.
  std::ofstream(script) << "#!/bin/sh\nexec \"$@\" > '" << (rehearsal.folder() / "out.txt").string()
                        << "' 2>&1\n";
  fs::permissions(script, fs::perms::owner_all);
  ProgramRun::Setup setup;
  setup.terminal = true;
  setup.program = script.string();
  // The script runs its first argument as the program, so the path of orlix-flash leads the list.
  // The package folder is named because this run does not go through Rehearsal::Flash.
  setup.arguments = {ORLIX_FLASH_PATH, "--port", rehearsal.PortOption(),
                     rehearsal.package().string()};
  ProgramRun flash(setup);
  // WaitForOutput watches the terminal. As both streams go to the file, the question can only
  // arrive here if the program writes to the terminal itself.
  ASSERT_TRUE(flash.WaitForOutput("Flash it now? [y/N]", 10000)) << flash.Output();
  flash.Type("n\n");
  EXPECT_EQ(1, flash.Wait(RUN_LIMIT_MS));
  const std::string file = ReadText(rehearsal.folder() / "out.txt");
  // The file holds the outcome but not the question, which would be useless to someone reading the
  // file later.
  EXPECT_EQ(std::string::npos, file.find("Flash it now?")) << file;
  EXPECT_NE(std::string::npos, file.find("Not flashed: nothing was sent to the phone.")) << file;
}

// A terminal of 40 columns: every redraw stays on its one line.
TEST(FlashProgress, FitsANarrowTerminal) {
  Rehearsal rehearsal(REHEARSAL_CONFIG, RehearsalImages());
  ASSERT_TRUE(rehearsal.StartPhone({}));
  ProgramRun::Setup setup;
  setup.terminal = true;
  setup.columns = 40;
  auto flash = rehearsal.Flash({"--yes", "--port", rehearsal.PortOption()}, setup);
  EXPECT_EQ(0, flash->Wait(RUN_LIMIT_MS)) << flash->Output();
  const std::string output = flash->Output();
  // Counted so that the test cannot pass on an output in which no progress line was found.
  size_t redraws = 0;
  for (size_t at = output.find('\r'); at != std::string::npos; at = output.find('\r', at + 1)) {
    // The terminal ends every line with CR LF; a redraw starts with a CR alone.
    if (at + 1 < output.size() && output[at + 1] == '\n') continue;
    // A drawn line runs from its CR to the next CR or LF. A last piece without such an end may be
    // incomplete, so the loop stops there.
    const size_t end = output.find_first_of("\r\n", at + 1);
    if (end == std::string::npos) break;
    const std::string drawn = output.substr(at + 1, end - at - 1);
    // Text of its own follows the cleared line.
    if (drawn.find(" (") == std::string::npos || drawn.find_first_not_of(' ') == std::string::npos)
      continue;
    // Strictly less than 40: a character in the last column could already make the terminal wrap.
    EXPECT_LT(drawn.size(), 40u) << drawn;
    ++redraws;
  }
  EXPECT_GE(redraws, 1u);
}

// Ctrl+C before the layout goes out ends the run at once; the phone has
// received nothing.
TEST(FlashInterrupted, AtConnectLeavesThePhoneUntouched) {
  Rehearsal rehearsal(SMALL_CONFIG, SmallImages());
  // The phone accepts the connection but keeps back its first answer for 3 s, which holds the run
  // between connecting and sending the layout, just where the signal must arrive.
  ASSERT_TRUE(rehearsal.StartPhone({"--silent", "rdy", "--silence-hold", "3"}));
  auto flash = rehearsal.Flash({"--yes", "--port", rehearsal.PortOption()});
  ASSERT_TRUE(flash->WaitForOutput("Connected to", 20000)) << flash->Output();
  const auto start = std::chrono::steady_clock::now();
  flash->Signal(SIGINT);
  // 130 is the shell's convention for an end by Ctrl+C: 128 plus 2, the number of SIGINT.
  EXPECT_EQ(130, flash->Wait(RUN_LIMIT_MS));
  EXPECT_LE(MillisecondsSince(start), 3000);
  EXPECT_NE(std::string::npos,
            flash->Output().find("Stopped by Ctrl+C before anything was written to the phone."));
  EXPECT_FALSE(rehearsal.PhoneGotALayout());
}

// Before anything is written Ctrl+C ends the run at once wherever it waits:
// at the question, whose read is cut short, and in the tries to open a device
// that has not appeared. The run ends by returning, so leaks are checked.
TEST(FlashInterrupted, BeforeAnythingIsWrittenEndsAtOnce) {
  for (const bool question : {true, false}) {
    SCOPED_TRACE(question ? "at the question" : "while the device is awaited");
    Rehearsal rehearsal(SMALL_CONFIG, SmallImages());
    // Declared before the branch, since the two cases start the program differently and share the
    // checks after it.
    std::unique_ptr<ProgramRun> flash;
    if (question) {
      ASSERT_TRUE(rehearsal.StartPhone({"--connect-timeout", "5"}));
      flash = rehearsal.Flash({"--port", rehearsal.PortOption()}, true);
      ASSERT_TRUE(flash->WaitForOutput("Flash it now? [y/N]", 10000)) << flash->Output();
    } else {
      // Nothing ever creates this path, so the program keeps trying for up to 30 s; an end within
      // 3 s can only come from the signal.
      const std::string absent = (rehearsal.folder() / "not-yet").string();
      flash = rehearsal.Flash({"--yes", "--wait", "30", "--port", absent});
      ASSERT_TRUE(flash->WaitForOutput("Connecting", 10000)) << flash->Output();
      // Lets the run get into its tries to open the port, so the signal does not arrive at the
      // very start.
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
    }
    const auto start = std::chrono::steady_clock::now();
    flash->Signal(SIGINT);
    EXPECT_EQ(130, flash->Wait(RUN_LIMIT_MS)) << flash->Output();
    EXPECT_LE(MillisecondsSince(start), 3000);
    EXPECT_NE(std::string::npos,
              flash->Output().find("Stopped by Ctrl+C before anything was written to the phone."))
        << flash->Output();
    // Only the question's case has a phone that can be asked what it got.
    if (question) {
      EXPECT_FALSE(rehearsal.PhoneGotALayout());
    }
  }
}

// During the transfer Ctrl+C stops after the block in progress and says which
// partitions are complete.
TEST(FlashInterrupted, MidTransferStopsAfterTheBlockInProgress) {
  const std::string config = "misc raw 1m\nboot raw 1m boot.img\nsystem raw 8m system.img\n";
  // system.img is five times 540672 bytes, five full blocks, so there are several points between
  // blocks at which the run can stop.
  Rehearsal rehearsal(config, {{"boot.img", PatternBytes(1000, 6), 1000, "boot"},
                               {"system.img", PatternBytes(5 * 540672, 7), 0, "system"}});
  // The delay slows the third partition enough for the signal to arrive before its end. The step
  // timeout lets the phone finish by itself once the program has gone quiet.
  ASSERT_TRUE(rehearsal.StartPhone({"--delay", "ebk:2=0.3", "--step-timeout", "2"}));
  auto flash = rehearsal.Flash({"--yes", "--json", "--port", rehearsal.PortOption()});
  // Events count partitions from 0, so 2 is system. By then misc and boot are complete, as the
  // result must say.
  ASSERT_TRUE(flash->WaitForOutput("\"event\":\"block\",\"partition\":2", 20000))
      << flash->Output() << flash->Errors();
  flash->Signal(SIGINT);
  EXPECT_EQ(130, flash->Wait(RUN_LIMIT_MS)) << flash->Errors();
  const nlohmann::json result = ResultOf(flash->Output());
  EXPECT_TRUE(result["cancelled"].get<bool>());
  EXPECT_EQ(130, result["exitCode"]);
  EXPECT_EQ("Ctrl+C", result["stopRequestedBy"]);
  EXPECT_EQ((nlohmann::json{"misc", "boot"}), result["completePartitions"]);
  size_t systemBlocks = 0;
  for (const nlohmann::json& event : Events(flash->Output())) {
    // Adds 1 for each block event of system: the condition is a bool, which counts as 0 or 1.
    systemBlocks += event["event"] == "block" && event["partition"] == 2;
  }
  EXPECT_GE(systemBlocks, 1u);
  // Fewer than five blocks shows that the run stopped inside the partition and did not carry it to
  // its end.
  EXPECT_LT(systemBlocks, 5u);
  // With --json the words meant for people go to stderr, so the advice is looked for there.
  EXPECT_NE(std::string::npos, flash->Errors().find("needs a new run")) << flash->Errors();
  nlohmann::json summary = rehearsal.PhoneSummary();
  // Entry 1 is boot: the phone itself confirms the partition that the result calls complete.
  EXPECT_EQ("ok", summary["partitions"][1]["verdict"]) << summary.dump();
}

}  // namespace
