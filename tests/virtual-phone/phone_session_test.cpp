// The virtual phone as a separate process, driven over a pseudo-terminal and
// over TCP by a client that speaks the installer's side.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "tests/virtual-phone/pc_client.h"
#include "tests/virtual-phone/phone_process.h"
#include "tests/virtual-phone/summary_bytes.h"

namespace {

using Json = nlohmann::ordered_json;

// Data bytes in a full block. The expected counts in the tests are the data length divided by the
// block size, rounded up: BLOCK + 1 = 540673 bytes make 2 blocks, the second holding 1 byte. On
// the wire a four-byte word comes ahead of the data, so the phone waits for 540676 bytes after
// "BLK!".
constexpr uint32_t BLOCK = 540672;
// The block size for the entries with flags 0x05. It is 16384 bytes less than BLOCK, so taking the
// wrong size for a partition moves the point where its first full block ends.
constexpr uint32_t NOSPR_BLOCK = 524288;

// Gives an empty vector for a file that cannot be opened as well as for an empty one. A test that
// must tell the two apart has to check for existence itself.
std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Both block sizes, tails of 1 byte and of 100 bytes, an exact multiple of
// the small block, and two partitions without data (one of them autosize).
std::vector<TestPartition> MixedLayout() {
  // The order matters: the tests address partitions by index, in layout[i], in the summary and in
  // the expected verdicts. "data" has size 0 in the layout and "cache" a real size, but neither
  // carries data.
  return {
      {"boot", 0x200000, 0x81, 0x53, PatternBytes(BLOCK + 1, 1)},
      {"system", 0x400000, 0x05, 0x50, PatternBytes(2 * NOSPR_BLOCK, 2)},
      {"cache", 0x100000, 0x01, 0x50, {}},
      {"misc", 4096, 0x01, 0x53, PatternBytes(100, 3)},
      {"data", 0, 0x11, 0x50, {}},
  };
}

// A small layout for the fault table: two blocks, then a tiny nospr one.
std::vector<TestPartition> SmallLayout() {
  // "boot" needs two blocks, BLOCK bytes and then 7, and "recovery" one of 100 bytes. That makes
  // 0:0, 0:1 and 1:0 the steps that exist, which the fault cases rely on.
  return {
      {"boot", 0x200000, 0x01, 0x53, PatternBytes(BLOCK + 7, 4)},
      {"recovery", 4096, 0x05, 0x53, PatternBytes(100, 5)},
  };
}

// What the summary should say of one partition. blocks counts those that were verified,
// expectedBlocks those that the layout's data length calls for, so the two differ when an
// installation stops early.
struct ExpectedPartition {
  const char* file;  // nullptr: none
  uint32_t bytes;
  uint32_t blocks;
  uint32_t expectedBlocks;
  const char* verdict;
};

// Compares by position, so expected must follow the order of the layout. The numbers are read as
// double, which the JSON library converts from either an integer or a floating-point value.
void ExpectPartitions(const Json& summary, const std::vector<ExpectedPartition>& expected) {
  const Json& partitions = summary.at("partitions");
  // Guards the indexing below. A failed ASSERT leaves this helper but not the calling test, which
  // carries on with its next statement.
  ASSERT_EQ(partitions.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const Json& p = partitions.at(i);
    const ExpectedPartition& e = expected[i];
    SCOPED_TRACE("partition " + std::to_string(i));
    EXPECT_EQ(p.at("index").get<double>(), i);
    if (e.file == nullptr) {
      EXPECT_TRUE(p.at("file").is_null());
    } else {
      EXPECT_EQ(p.at("file").get<std::string>(), e.file);
    }
    EXPECT_EQ(p.at("bytes").get<double>(), e.bytes);
    EXPECT_EQ(p.at("blocks").get<double>(), e.blocks);
    EXPECT_EQ(p.at("expectedBlocks").get<double>(), e.expectedBlocks);
    EXPECT_EQ(p.at("verdict").get<std::string>(), e.verdict);
  }
}

// The installer's side up to the status word after "DID!".
void Handshake(PcClient& pc) {
  uint32_t deviceId = 0;
  pc.Send("STR!", 4);
  pc.WaitMarker("DID!");
  pc.ReadStatus(deviceId);
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

// Runs a whole installation through a Wine-style port link and then compares three views of it:
// the summary, the stored files and the log.
TEST(PhoneSession, SerialInstallationWritesEveryPartition) {
  ScratchDir dir;
  std::filesystem::create_directories(dir / "prefix/dosdevices");
  // Left behind by a phone that was killed: it names a pseudo-terminal that is gone.
  std::string link = dir / "prefix/dosdevices/wceusbsh007";
  // symlink() does not need its target to exist, so this makes a dangling link. The phone has to
  // replace it; a regular file at such a path makes it exit with 3 instead, as the set-up test at
  // the end shows.
  ASSERT_EQ(symlink("/dev/pts/999999", link.c_str()), 0);

  PhoneProcess phone(dir);
  ASSERT_TRUE(phone.Start({"--serial", "7", "--prefix", dir / "prefix", "--out", dir / "out"}))
      << phone.Log();
  // The ready line has four words here: the kind, the link, the pseudo-terminal and the Wine
  // device name. The size is asserted because the lines below index into it.
  ASSERT_EQ(phone.Ready().size(), 4u);
  EXPECT_EQ(phone.Ready()[1], link);
  EXPECT_EQ(phone.Ready()[3], "\\\\.\\WCEUSBSH007");
  EXPECT_EQ(std::filesystem::read_symlink(link).string(), phone.Ready()[2]);

  // The installer's probe opens and closes the port before it opens it for good.
  close(PcClient::OpenSerial(link));
  std::vector<TestPartition> layout = MixedLayout();
  {
    // The block ends the client's life before the phone is waited for and the link is checked.
    PcClient pc(PcClient::OpenSerial(link));
    EXPECT_EQ(RunInstallation(pc, layout).end, "eof 1");
  }
  ASSERT_EQ(phone.Wait(), 0) << phone.Log();
  EXPECT_FALSE(std::filesystem::is_symlink(link)) << "the link outlives the phone";

  Json summary;
  // The summary is read after the phone has exited, when its result and the verdicts are final.
  ASSERT_TRUE(phone.Summary(summary)) << phone.Log();
  EXPECT_EQ(summary.at("result").get<std::string>(), "completed");
  EXPECT_EQ(summary.at("route").at("kind").get<std::string>(), "serial");
  EXPECT_EQ(summary.at("route").at("device").get<std::string>(), "\\\\.\\WCEUSBSH007");
  EXPECT_EQ(summary.at("status").at("cfn").get<double>(), 1);
  EXPECT_EQ(summary.at("status").at("eof").get<double>(), 1);
  // The entries echo what the layout block carried, including those without data, so all five are
  // present and index 4 is "data" with its size of 0.
  const Json& entries = summary.at("layout").at("entries");
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(summary.at("layout").at("format").get<double>(), 5);
  EXPECT_EQ(entries.at(1).at("name").get<std::string>(), "system");
  EXPECT_EQ(entries.at(1).at("size").get<double>(), 0x400000);
  EXPECT_EQ(entries.at(1).at("dataLength").get<double>(), 2 * NOSPR_BLOCK);
  EXPECT_EQ(entries.at(1).at("flags").get<double>(), 0x05);
  EXPECT_EQ(entries.at(1).at("type").get<double>(), 0x50);
  EXPECT_EQ(entries.at(4).at("size").get<double>(), 0);
  // The block counts, worked out: 540673 bytes at 540672 give 2, 1048576 at 524288 give exactly 2
  // with no empty third block, and 100 bytes give 1. Partitions without data expect no block and
  // name no file.
  ExpectPartitions(summary, {{"boot.img", BLOCK + 1, 2, 2, "ok"},
                             {"system.img", 2 * NOSPR_BLOCK, 2, 2, "ok"},
                             {nullptr, 0, 0, 0, "no-data"},
                             {"misc.img", 100, 1, 1, "ok"},
                             {nullptr, 0, 0, 0, "no-data"}});
  EXPECT_EQ(FileBytes(dir / "out/boot.img"), layout[0].data);
  EXPECT_EQ(FileBytes(dir / "out/system.img"), layout[1].data);
  EXPECT_EQ(FileBytes(dir / "out/misc.img"), layout[3].data);
  // No data means no file at all, not an empty one.
  EXPECT_FALSE(std::filesystem::exists(dir / "out/cache.img"));
  EXPECT_TRUE(Contains(
      phone.Log(),
      "Partition 1 system: 1048576 of 1048576 bytes, 2 of 2 blocks of 524288, file system.img: ok"))
      << phone.Log();
}

// --link presents the pseudo-terminal at a path of the caller's choosing, for
// programs that run natively. The link lives exactly as long as the phone,
// however the phone ends.
TEST(PhoneSession, LinkAtAChosenPathLivesAsLongAsThePhone) {
  // One row is one way for the phone to end. The last three never send "STR!", so opening the port
  // alone does not count as a connection: the time-out row still ends as "no-connection".
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool install;  // else the phone is left waiting for "STR!"
    int signal;    // sent while it waits; 0 for none
    int exitCode;
    const char* result;
  } cases[] = {
      {"an installation", {}, true, 0, 0, "completed"},
      {"SIGTERM", {}, false, SIGTERM, 1, "interrupted"},
      {"SIGINT", {}, false, SIGINT, 1, "interrupted"},
      {"the connect time-out", {"--connect-timeout", "0.3"}, false, 0, 1, "no-connection"},
  };
  // Each row gets its own folder and phone, so nothing carries over. A failed ASSERT in the loop
  // ends the whole test and skips the rows after it; a failed EXPECT does not.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string link = dir / "kestrel-port";
    PhoneProcess phone(dir);
    std::vector<std::string> args = {"--link", link, "--out", dir / "out"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ASSERT_TRUE(phone.Start(args)) << phone.Log();
    // One word fewer than with --serial, because there is no Wine device name to report.
    ASSERT_EQ(phone.Ready().size(), 3u);
    EXPECT_EQ(phone.Ready()[0], "serial");
    EXPECT_EQ(phone.Ready()[1], link);
    const std::string pty = phone.Ready()[2];
    // rfind with position 0 can match at index 0 alone, so this tests for a prefix without
    // searching the rest of the text.
    EXPECT_EQ(pty.rfind("/dev/pts/", 0), 0u) << pty;
    ASSERT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), pty);
    EXPECT_TRUE(Contains(phone.Log(), "ready: serial " + link + " " + pty + "\n")) << phone.Log();
    {
      // The client holds the port while a second descriptor opens and closes it. In the
      // installation row the phone must then still serve the first one.
      PcClient pc(PcClient::OpenSerial(link));
      int probe = PcClient::OpenSerial(link);
      EXPECT_EQ(isatty(probe), 1) << "the link leads to a terminal";
      close(probe);
      if (c.install) {
        EXPECT_EQ(RunInstallation(pc, SmallLayout()).end, "eof 1");
      }
    }
    // Sent after the client is gone, while the phone is still waiting for "STR!". Wait() would
    // otherwise have nothing to end the phone in the two signal rows.
    if (c.signal != 0) phone.Signal(c.signal);
    EXPECT_EQ(phone.Wait(), c.exitCode) << phone.Log();
    // symlink_status looks at the link itself. Plain exists(link) follows it, and would report
    // false for a leftover link whose pseudo-terminal has disappeared, hiding the very failure
    // tested for.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)))
        << "the link outlives the phone";
    Json summary;
    ASSERT_TRUE(phone.Summary(summary)) << phone.Log();
    EXPECT_EQ(summary.at("result").get<std::string>(), c.result);
    const Json& route = summary.at("route");
    EXPECT_EQ(route.at("kind").get<std::string>(), "serial");
    EXPECT_TRUE(route.at("device").is_null()) << "no Wine device name";
    EXPECT_EQ(route.at("link").get<std::string>(), link);
    EXPECT_EQ(route.at("pty").get<std::string>(), pty);
  }
}

// --tty takes a terminal that exists already, as an ACM gadget's /dev/ttyGS0
// is; here the slave of a pseudo-terminal whose master plays the host side.
TEST(PhoneSession, TtyInstallationOnAnExistingTerminal) {
  // O_NOCTTY keeps the terminal from becoming the test's controlling terminal, and O_CLOEXEC keeps
  // the descriptor out of programs the test starts. grantpt and unlockpt must come before the
  // slave is opened.
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  // Copied into a string at once, because ptsname returns a pointer to storage that a later call
  // may overwrite.
  const std::string slave = ptsname(master);
  // Held by the test, to read the terminal's settings after the phone is gone.
  int held = open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  termios cooked;
  ASSERT_EQ(tcgetattr(held, &cooked), 0);
  // A precondition for the comparison at the end: had the terminal started raw, finding the same
  // settings afterwards would not show that the phone had restored anything.
  ASSERT_NE(cooked.c_lflag & (ECHO | ICANON), 0u) << "a new terminal starts cooked";

  ScratchDir dir;
  PhoneProcess phone(dir);
  ASSERT_TRUE(phone.Start({"--tty", slave, "--out", dir / "out"})) << phone.Log();
  EXPECT_EQ(phone.Ready(), (std::vector<std::string>{"tty", slave}));
  termios during;
  // Read as soon as Start() returns, so the terminal must already be raw when the phone reports
  // ready. Otherwise the first bytes could meet the old settings.
  ASSERT_EQ(tcgetattr(held, &during), 0);
  // Each of these flags would damage a binary stream: ECHO sends the installer's bytes back to it,
  // ICANON holds input until a line ends, and ISIG takes a byte such as 0x03 for an interrupt key.
  EXPECT_EQ(during.c_lflag & (ECHO | ICANON | ISIG), 0u) << "raw while the phone has it";
  // Output processing could rewrite the phone's own bytes, for example by putting a carriage
  // return before each 0x0A.
  EXPECT_EQ(during.c_oflag & OPOST, 0u);
  std::vector<TestPartition> layout = MixedLayout();
  {
    // The client gets the master descriptor itself, and the test closes just the slave it holds.
    // The waiting is done inside this block, unlike in the other tests, so that the client still
    // exists when the settings are read.
    PcClient pc(master);
    EXPECT_EQ(RunInstallation(pc, layout).end, "eof 1");
    ASSERT_EQ(phone.Wait(), 0) << phone.Log();
    // Read while the master is open: without it the slave is hung up.
    termios after;
    ASSERT_EQ(tcgetattr(held, &after), 0);
    EXPECT_EQ(after.c_lflag, cooked.c_lflag) << "the settings are given back";
    EXPECT_EQ(after.c_oflag, cooked.c_oflag);
  }
  close(held);

  Json summary;
  ASSERT_TRUE(phone.Summary(summary)) << phone.Log();
  EXPECT_EQ(summary.at("result").get<std::string>(), "completed");
  // Comparing the whole object also catches extra keys, such as a link or a device, that do not
  // belong to this kind of route.
  EXPECT_EQ(summary.at("route"), Json({{"kind", "tty"}, {"path", slave}}));
  EXPECT_EQ(FileBytes(dir / "out/boot.img"), layout[0].data);
  EXPECT_EQ(FileBytes(dir / "out/system.img"), layout[1].data);
  EXPECT_EQ(FileBytes(dir / "out/misc.img"), layout[3].data);
}

// --unplug runs the caller's command at its step, instead of the answer that
// belongs there: at nxt:0:1 the first block is stored and the second not asked for.
TEST(PhoneSession, UnplugRunsTheCallersCommandAtItsStep) {
  // The rows cover a command that succeeds, one that exits with an error and one that outlasts the
  // step time-out of 0.3 s. In all three the client sees the connection closed at the step, but
  // only the first counts as "unplugged". There, stat reports 540672, one full block, which shows
  // that block 0:0 was stored before the command ran.
  struct Case {
    const char* step;
    const char* command;  // OUT is the output folder, NOTE a file in the scratch folder
    std::vector<std::string> more;
    const char* pcEnd;
    const char* result;
    const char* reason;
    const char* note;  // what the command wrote into NOTE
  } cases[] = {
      {"nxt:0:1",
       "stat -c %s OUT/boot.img > NOTE",
       {},
       "closed at NXT! 0:1",
       "unplugged",
       "cable pulled at nxt:0:1 (injected; the command exited with 0)",
       "540672\n"},
      {"cfn",
       "echo tried > NOTE; exit 3",
       {},
       "closed at CFN!",
       "failed",
       "the cable was not pulled at cfn (--unplug-command: the command exited with 3)",
       "tried\n"},
      {"rdy",
       "sleep 10",
       {"--step-timeout", "0.3"},
       "closed at RDY!",
       "failed",
       "the command was killed after 0.3 s",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    ScratchDir dir;
    std::string command = c.command;
    // Puts real paths in place of the words OUT and NOTE. Just the first occurrence of each is
    // replaced, so a new command may use each word once; a word that is absent is skipped.
    for (const auto& [word, path] : {std::pair<std::string, std::string>{"OUT", dir / "out"},
                                     std::pair<std::string, std::string>{"NOTE", dir / "note"}}) {
      size_t at = command.find(word);
      if (at != std::string::npos) command.replace(at, word.size(), path);
    }
    PhoneProcess phone(dir);
    std::vector<std::string> args = {
        "--tcp", "0", "--out", dir / "out", "--unplug", c.step, "--unplug-command", command};
    args.insert(args.end(), c.more.begin(), c.more.end());
    ASSERT_TRUE(phone.Start(args)) << phone.Log();
    {
      // With "--tcp 0" the system picks a free port, so the number has to be asked of the phone
      // once it has started.
      PcClient pc(PcClient::ConnectTcp(phone.Port()));
      EXPECT_EQ(RunInstallation(pc, SmallLayout()).end, c.pcEnd);
    }
    // Even the successful pull exits with 1, since the installation did not complete.
    EXPECT_EQ(phone.Wait(), 1) << phone.Log();
    Json summary;
    ASSERT_TRUE(phone.Summary(summary)) << phone.Log();
    EXPECT_EQ(summary.at("result").get<std::string>(), c.result);
    EXPECT_TRUE(Contains(summary.at("reason").get<std::string>(), c.reason))
        << summary.at("reason").get<std::string>();
    ASSERT_EQ(summary.at("faults").size(), 1u);
    EXPECT_EQ(summary.at("faults").at(0).at("kind").get<std::string>(), "unplug");
    // The fault counts as having taken effect once its command was run, whether or not the command
    // succeeded.
    EXPECT_EQ(summary.at("faults").at(0).at("times").get<double>(), 1);
    // In the "rdy" row nothing writes the note, so the missing file reads as empty and matches "".
    std::vector<uint8_t> note = FileBytes(dir / "note");
    EXPECT_EQ(std::string(note.begin(), note.end()), c.note);
  }
}

// Three connections reach one phone in turn, and the last one installs.
TEST(PhoneSession, TcpInstallationAfterFailedOpens) {
  ScratchDir dir;
  PhoneProcess phone(dir);
  ASSERT_TRUE(phone.Start({"--tcp", "0", "--out", dir / "out"})) << phone.Log();
  // An open that fails after connecting, then one that connects and stalls
  // while a newer attempt comes: both give way to the next connection.
  close(PcClient::ConnectTcp(phone.Port()));
  // Declared outside the block below so that it stays open during the installation. When
  // WaitClosed() later reports CLOSED, it is therefore the phone that hung up.
  PcClient stalled(PcClient::ConnectTcp(phone.Port()));
  std::vector<TestPartition> layout = SmallLayout();
  {
    PcClient pc(PcClient::ConnectTcp(phone.Port()));
    EXPECT_EQ(RunInstallation(pc, layout).end, "eof 1");
  }
  EXPECT_EQ(stalled.WaitClosed(), PcClient::Got::CLOSED);
  ASSERT_EQ(phone.Wait(), 0) << phone.Log();
  Json summary;
  ASSERT_TRUE(phone.Summary(summary));
  EXPECT_EQ(summary.at("result").get<std::string>(), "completed");
  // The one closed at once, the stalled one and the one that installed.
  EXPECT_EQ(summary.at("connections").get<double>(), 3);
  ExpectPartitions(summary,
                   {{"boot.img", BLOCK + 7, 2, 2, "ok"}, {"recovery.img", 100, 1, 1, "ok"}});
  EXPECT_EQ(FileBytes(dir / "out/boot.img"), layout[0].data);
  EXPECT_EQ(FileBytes(dir / "out/recovery.img"), layout[1].data);
}

TEST(PhoneSession, RefusesBadChecksums) {
  // The faults field holds a flag for a bad layout checksum, then the partition and block to
  // spoil, with -1, -1 for none. In the second row one block of "boot" is good and the next is
  // refused, so its file keeps 540672 bytes and its count is 1 of 3. "recovery" in the last row
  // has a file name although nothing in it was verified, because its transfer had begun.
  struct Case {
    const char* what;
    PcFaults faults;
    const char* pcEnd;
    const char* reason;
    std::vector<ExpectedPartition> partitions;
  } cases[] = {
      {"layout checksum",
       {true, -1, -1},
       "cfn 2",
       "layout refused: layout checksum",
       {{nullptr, 0, 0, 3, "not-reached"}, {nullptr, 0, 0, 1, "not-reached"}}},
      {"second block of the first partition",
       {false, 0, 1},
       "ebk 0:1 2",
       "block 1 of partition 0 (boot): checksum",
       {{"boot.img", BLOCK, 1, 3, "checksum-error"}, {nullptr, 0, 0, 1, "not-reached"}}},
      {"the tail block of the last partition",
       {false, 1, 0},
       "ebk 1:0 2",
       "block 0 of partition 1 (recovery): checksum",
       {{"boot.img", 2 * BLOCK + 5, 3, 3, "ok"}, {"recovery.img", 0, 0, 1, "checksum-error"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // "boot" holds 2 * 540672 + 5 = 1081349 bytes and so takes three blocks, which leaves a
    // verified block before the spoiled one and an unsent block after it.
    std::vector<TestPartition> layout = {
        {"boot", 0x200000, 0x01, 0x53, PatternBytes(2 * BLOCK + 5, 6)},
        {"recovery", 4096, 0x05, 0x53, PatternBytes(100, 7)},
    };
    ScratchDir dir;
    PhoneProcess phone(dir);
    ASSERT_TRUE(phone.Start({"--tcp", "0", "--out", dir / "out"})) << phone.Log();
    {
      PcClient pc(PcClient::ConnectTcp(phone.Port()));
      // The client reports the status it was given: 2 here, where a good installation gets 1.
      EXPECT_EQ(RunInstallation(pc, layout, c.faults).end, c.pcEnd);
    }
    EXPECT_EQ(phone.Wait(), 1) << phone.Log();
    Json summary;
    ASSERT_TRUE(phone.Summary(summary));
    EXPECT_EQ(summary.at("result").get<std::string>(), "refused");
    EXPECT_TRUE(Contains(summary.at("reason").get<std::string>(), c.reason))
        << summary.at("reason").get<std::string>();
    ExpectPartitions(summary, c.partitions);
    // What a partition's file holds is exactly what was verified.
    std::vector<uint8_t> boot = FileBytes(dir / "out/boot.img");
    // The leading part of the data, as long as the summary claims: 0, 540672 and 1081349 bytes in
    // the three rows. In the first row no file exists, and the empty result of FileBytes still
    // matches.
    std::vector<uint8_t> verified(
        layout[0].data.begin(),
        layout[0].data.begin() +
            static_cast<long>(summary.at("partitions").at(0).at("bytes").get<double>()));
    EXPECT_EQ(boot, verified);
  }
}

TEST(PhoneSession, InjectedFaults) {
  // args go to the phone as they are. A step may name a partition and a block, and a value follows
  // "=": "nxt:1" takes effect at block 0 of partition 1 and is reported as nxt:1:0. Garbage,
  // splits and delays must not stop the installation, nor must an unusual "DID!" status, which the
  // client takes as a device id. A changed "CFN!", "EBK!" or "EOF!" status does stop it.
  struct Case {
    std::vector<std::string> args;
    const char* pcEnd;
    const char* result;
    int exitCode;
    const char* reason;  // part of the summary's reason
  } cases[] = {
      {{"--did-status", "0xDEADBEEF"}, "eof 1", "completed", 0, ""},
      {{"--cfn-status", "5"}, "cfn 5", "refused", 1, "status injected"},
      {{"--cfn-status", "0"}, "cfn 0", "refused", 1, "\"CFN!\" status 0"},
      {{"--ebk-status", "1:0=7"}, "ebk 1:0 7", "refused", 1, "block 0 of partition 1"},
      {{"--ebk-status", "0:1=4294967295"}, "ebk 0:1 4294967295", "refused", 1, "status injected"},
      {{"--eof-status", "0"}, "eof 0", "refused", 1, "\"EOF!\" status 0"},
      {{"--hangup", "rdy"}, "closed at RDY!", "hung-up", 1, "hung up at rdy"},
      {{"--hangup", "cfn"}, "closed at CFN!", "hung-up", 1, "hung up at cfn"},
      {{"--hangup", "ebk-status:0:1"}, "closed at EBK! status 0:1", "hung-up", 1, "ebk-status:0:1"},
      {{"--hangup", "eof"}, "closed at EOF!", "hung-up", 1, "hung up at eof"},
      {{"--silent", "did-status", "--silence-hold", "0.2"},
       "closed at DID! status",
       "silent",
       1,
       "after --silence-hold"},
      {{"--silent", "nxt:1", "--silence-hold", "0.2"},
       "closed at NXT! 1:0",
       "silent",
       1,
       "silent at nxt:1:0"},
      {{"--silent", "nxt:1", "--silence-hold", "0.3", "--silence-filler", "0.05"},
       "closed at NXT! 1:0",
       "silent",
       1,
       "filler bytes sent"},
      {{"--silent", "pfm", "--silence-hold", "0.2"},
       "closed at PFM! 0",
       "silent",
       1,
       "silent at pfm:0"},
      {{"--garbage", "rdy=9", "--garbage", "did", "--garbage", "cfn=3", "--garbage", "nxt=2",
        "--garbage", "ebk=1", "--garbage", "pfm=300", "--garbage", "eof=4"},
       "eof 1",
       "completed",
       0,
       ""},
      {{"--split", "rdy", "--split", "did", "--split", "cfn-status", "--split", "nxt", "--split",
        "ebk", "--split", "ebk-status", "--split", "eof", "--split", "eof-status", "--split-pause",
        "0.01"},
       "eof 1",
       "completed",
       0,
       ""},
      {{"--delay", "cfn=0.3", "--delay", "ebk-status:0:0=0.1", "--garbage", "ebk", "--split", "ebk",
        "--split-pause", "0.01"},
       "eof 1",
       "completed",
       0,
       ""},
      {{"--cfn-delay", "0.2", "--hangup", "cfn-status"},
       "closed at CFN! status",
       "hung-up",
       1,
       "cfn-status"},
  };
  for (const Case& c : cases) {
    std::string line;
    // The joined arguments are the row's only label, as this table has no name field.
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    ScratchDir dir;
    PhoneProcess phone(dir);
    std::vector<std::string> args = {"--tcp", "0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ASSERT_TRUE(phone.Start(args)) << phone.Log();
    // Declared outside the block so that the result can be checked after the client is gone.
    PcResult pcResult;
    {
      PcClient pc(PcClient::ConnectTcp(phone.Port()));
      pcResult = RunInstallation(pc, SmallLayout());
    }
    EXPECT_EQ(pcResult.end, c.pcEnd);
    EXPECT_EQ(phone.Wait(), c.exitCode) << phone.Log();
    Json summary;
    ASSERT_TRUE(phone.Summary(summary)) << phone.Log();
    EXPECT_EQ(summary.at("result").get<std::string>(), c.result);
    EXPECT_TRUE(Contains(summary.at("reason").get<std::string>(), c.reason))
        << summary.at("reason").get<std::string>();
    // Every fault the phone was given is reported, and each of these took effect.
    const Json& faults = summary.at("faults");
    // Counts the options that inject a fault. The three excluded ones merely tune others, so a new
    // tuning option has to be added to the exclusions. For the row that begins with "--delay", two
    // delays, one garbage and one split make 4, and "--split-pause" is left out.
    size_t expectedFaults = 0;
    for (const std::string& a : c.args) {
      expectedFaults += a.rfind("--", 0) == 0 && a != "--silence-hold" && a != "--split-pause" &&
                        a != "--silence-filler";
    }
    ASSERT_EQ(faults.size(), expectedFaults);
    for (size_t i = 0; i < faults.size(); ++i) {
      // A fault that was accepted but never reached its step would leave times at 0, and the row
      // could then pass without testing it.
      EXPECT_GE(faults.at(i).at("times").get<double>(), 1)
          << faults.at(i).at("option").get<std::string>();
    }
    // The status word carries the injected value through to the client, so the exact number is
    // compared, not just the fact that the installation completed.
    if (c.args[0] == "--did-status") {
      EXPECT_EQ(pcResult.deviceId, 0xDEADBEEFu);
    }
  }
}

// Covers three reaches of a step name: a whole partition, a single block and a block that does not
// exist. The faults are reported in the order of the command line, which the indexes below depend
// on.
TEST(PhoneSession, GarbageAndSplitsAreCountedPerStep) {
  ScratchDir dir;
  PhoneProcess phone(dir);
  ASSERT_TRUE(phone.Start({"--tcp", "0", "--garbage", "nxt:0", "--split", "ebk:0:1",
                           "--split-pause", "0.01", "--garbage", "ebk:1:5"}));
  {
    PcClient pc(PcClient::ConnectTcp(phone.Port()));
    EXPECT_EQ(RunInstallation(pc, SmallLayout()).end, "eof 1");
  }
  ASSERT_EQ(phone.Wait(), 0) << phone.Log();
  Json summary;
  ASSERT_TRUE(phone.Summary(summary));
  const Json& faults = summary.at("faults");
  ASSERT_EQ(faults.size(), 3u);
  EXPECT_EQ(faults.at(0).at("step").get<std::string>(), "nxt:0");
  // The option gave no "=" count, so 7 is the default number of garbage bytes.
  EXPECT_EQ(faults.at(0).at("value").get<double>(), 7);
  EXPECT_EQ(faults.at(0).at("times").get<double>(), 2);  // both blocks of partition 0
  // "ebk:0:1" names one block, so it applies once although three blocks are sent.
  EXPECT_EQ(faults.at(1).at("times").get<double>(), 1);
  EXPECT_EQ(faults.at(2).at("times").get<double>(), 0);  // partition 1 has no block 5
  EXPECT_TRUE(Contains(phone.Log(), "Note: --garbage ebk:1:5 never took effect")) << phone.Log();
}

TEST(PhoneSession, SerialSilenceEndsWithTheLinkDropping) {
  ScratchDir dir;
  std::filesystem::create_directories(dir / "prefix/dosdevices");
  PhoneProcess phone(dir);
  // "nxt" without a partition matches the first request, 0:0. The phone is therefore silent before
  // any block has been asked for, and the 0.3 s hold bounds the test's wait.
  ASSERT_TRUE(phone.Start(
      {"--serial", "0", "--prefix", dir / "prefix", "--silent", "nxt", "--silence-hold", "0.3"}))
      << phone.Log();
  {
    PcClient pc(PcClient::OpenSerial(phone.Ready()[1]));
    EXPECT_EQ(RunInstallation(pc, SmallLayout()).end, "closed at NXT! 0:0");
  }
  EXPECT_EQ(phone.Wait(), 1) << phone.Log();
  Json summary;
  ASSERT_TRUE(phone.Summary(summary));
  EXPECT_EQ(summary.at("result").get<std::string>(), "silent");
  // "boot" is "incomplete" because its turn had begun, while "recovery" is "not-reached". The 2
  // and 1 expected blocks come from the layout, which had been accepted.
  ExpectPartitions(summary, {{nullptr, 0, 0, 2, "incomplete"}, {nullptr, 0, 0, 1, "not-reached"}});
  // The port number is padded to three digits in the link's name, so port 0 gives 000.
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "prefix/dosdevices/wceusbsh000"));
}

TEST(PhoneSession, ReportsAnInstallerOutOfOrder) {
  // 460 bytes for these two partitions, the total that the short-layout row expects in its
  // message.
  std::vector<uint8_t> layout = LayoutBytes(SmallLayout());
  // script is a plain function pointer, so the lambdas cannot capture anything; the client and the
  // layout bytes come in as parameters.
  struct Case {
    const char* what;
    std::vector<std::string> args;
    void (*script)(PcClient&, const std::vector<uint8_t>&);
    const char* result;
    const char* reason;
  } cases[] = {
      {"BLK! where PRT! belongs",
       {},
       [](PcClient& pc, const std::vector<uint8_t>& layout) {
         Handshake(pc);
         pc.SendMarker("CFG!");
         pc.Send(layout.data(), layout.size());
         pc.WaitMarker("CFN!");
         pc.SendMarker("BLK!");
       },
       "protocol-error",
       "expected \"PRT!\" for partition 0 (boot) from the installer, got \"BLK!\""},
      {"binary bytes where CFG! belongs",
       {},
       [](PcClient& pc, const std::vector<uint8_t>&) {
         Handshake(pc);
         // The length is passed explicitly because the data begins with a zero byte, which would
         // end a C string.
         pc.Send("\x00\x01\xfe\xff", 4);
       },
       "protocol-error",
       "expected \"CFG!\" from the installer, got bytes 00 01 FE FF"},
      {"a layout block one byte short",
       {"--step-timeout", "0.3"},
       [](PcClient& pc, const std::vector<uint8_t>& layout) {
         Handshake(pc);
         pc.SendMarker("CFG!");
         // Leaves out the last byte and keeps the connection open, so that the step time-out ends
         // the wait and not a hang-up.
         pc.Send(layout.data(), layout.size() - 1);
       },
       "timeout",
       "the layout block (459 of 460 bytes came)"},
      {"PRT! sent before the phone's CFN!",
       {"--cfn-delay", "0.3"},
       [](PcClient& pc, const std::vector<uint8_t>& layout) {
         Handshake(pc);
         // The marker, the layout and "PRT!" go out in one send. "PRT!" can then arrive during the
         // 0.3 s by which the phone holds back "CFN!", without the script having to time anything.
         std::vector<uint8_t> all = {'C', 'F', 'G', '!'};
         all.insert(all.end(), layout.begin(), layout.end());
         all.insert(all.end(), {'P', 'R', 'T', '!'});
         pc.Send(all.data(), all.size());
       },
       "protocol-error",
       "the installer sent \"PRT!\" before the phone's \"CFN!\""},
      {"the installer hangs up in the middle of a block",
       {},
       [](PcClient& pc, const std::vector<uint8_t>& layout) {
         Handshake(pc);
         pc.SendMarker("CFG!");
         pc.Send(layout.data(), layout.size());
         pc.WaitMarker("CFN!");
         pc.SendMarker("PRT!");
         pc.WaitMarker("NXT!");
         // Eleven bytes: 4 of marker, 4 of the word that precedes the data and 3 of data. The
         // phone counts from after the marker, hence 7 of 540676.
         pc.Send("BLK!\0\0\0\0abc", 11);
       },
       "disconnected",
       "block 0 of partition 0 (boot) (540676 bytes) (7 of 540676 bytes came)"},
      {"no STR! at all",
       {"--connect-timeout", "0.3"},
       [](PcClient& pc, const std::vector<uint8_t>&) { pc.Send("STRX", 4); },
       "no-connection",
       "no \"STR!\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    PhoneProcess phone(dir);
    std::vector<std::string> args = {"--tcp", "0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ASSERT_TRUE(phone.Start(args)) << phone.Log();
    {
      PcClient pc(PcClient::ConnectTcp(phone.Port()));
      c.script(pc, layout);
      // In the "disconnected" row the client is the one to hang up, by leaving this block. Waiting
      // there for the phone to close first would have each side waiting for the other.
      if (std::string(c.result) != "disconnected") {
        EXPECT_EQ(pc.WaitClosed(), PcClient::Got::CLOSED) << "the phone hangs up";
      }
    }
    EXPECT_EQ(phone.Wait(), 1) << phone.Log();
    Json summary;
    ASSERT_TRUE(phone.Summary(summary)) << phone.Log();
    EXPECT_EQ(summary.at("result").get<std::string>(), c.result);
    EXPECT_TRUE(Contains(summary.at("reason").get<std::string>(), c.reason))
        << summary.at("reason").get<std::string>();
  }
}

// Data is stored while a block arrives; a block that never completes must not
// stay in the file.
TEST(PhoneSession, HangUpInsideABlockLeavesNothingOfIt) {
  ScratchDir dir;
  PhoneProcess phone(dir);
  ASSERT_TRUE(phone.Start({"--tcp", "0", "--out", dir / "out"})) << phone.Log();
  {
    PcClient pc(PcClient::ConnectTcp(phone.Port()));
    std::vector<uint8_t> layout = LayoutBytes(SmallLayout());
    Handshake(pc);
    pc.SendMarker("CFG!");
    pc.Send(layout.data(), layout.size());
    pc.WaitMarker("CFN!");
    pc.SendMarker("PRT!");
    // Asserted, unlike the earlier steps, because the partial block is meaningful only if the
    // phone has asked for it.
    ASSERT_EQ(pc.WaitMarker("NXT!"), PcClient::Got::OK);
    std::vector<uint8_t> part = {'B', 'L', 'K', '!', 0, 0, 0, 0};
    // Half a block is 270336 bytes. With the four-byte word that makes the 270340 bytes named in
    // the reason below.
    std::vector<uint8_t> data = PatternBytes(BLOCK / 2, 8);
    part.insert(part.end(), data.begin(), data.end());
    pc.Send(part.data(), part.size());
  }
  EXPECT_EQ(phone.Wait(), 1) << phone.Log();
  Json summary;
  ASSERT_TRUE(phone.Summary(summary)) << phone.Log();
  EXPECT_EQ(summary.at("result").get<std::string>(), "disconnected");
  EXPECT_TRUE(Contains(summary.at("reason").get<std::string>(), "(270340 of 540676 bytes came)"))
      << summary.at("reason").get<std::string>();
  // Needed beside the size check, since FileBytes gives an empty vector for a missing file too.
  // The file must be there and hold nothing of the broken block.
  EXPECT_TRUE(std::filesystem::exists(dir / "out/boot.img"));
  EXPECT_EQ(FileBytes(dir / "out/boot.img").size(), 0u);
}

TEST(PhoneSession, UnsafePartitionNamesStayInTheOutputFolder) {
  // Two names that would lead out of the folder, two that differ only in case, and one with a
  // control byte and a byte above 0x7F.
  std::vector<TestPartition> layout = {
      {"../escape", 4096, 0x01, 0x53, PatternBytes(10, 8)},
      {"/etc/x", 4096, 0x01, 0x53, PatternBytes(11, 9)},
      {"same", 4096, 0x01, 0x53, PatternBytes(12, 10)},
      {"SAME", 4096, 0x01, 0x53, PatternBytes(13, 11)},
      {"\x01\xe9", 4096, 0x01, 0x53, PatternBytes(14, 12)},
  };
  ScratchDir dir;
  PhoneProcess phone(dir);
  // The output folder sits one level down, so that a file written through "../" would land in
  // "nest", where the loop at the end would find it.
  ASSERT_TRUE(phone.Start({"--tcp", "0", "--out", dir / "nest/out"}));
  {
    PcClient pc(PcClient::ConnectTcp(phone.Port()));
    EXPECT_EQ(RunInstallation(pc, layout).end, "eof 1");
  }
  ASSERT_EQ(phone.Wait(), 0) << phone.Log();
  Json summary;
  ASSERT_TRUE(phone.Summary(summary));
  // A slash, a leading ".." and bytes outside printable ASCII become % and two hex digits. "SAME"
  // gets "~2" because it would share a file with "same" where case is ignored.
  const char* files[] = {"%2E%2E%2Fescape.img", "%2Fetc%2Fx.img", "same.img", "SAME~2.img",
                         "%01%E9.img"};
  for (size_t i = 0; i < layout.size(); ++i) {
    EXPECT_EQ(summary.at("partitions").at(i).at("file").get<std::string>(), files[i]);
    // The summary keeps the original name, not the file's. SummaryBytes undoes its text encoding,
    // so byte 0xE9 compares equal again.
    EXPECT_EQ(SummaryBytes(summary.at("layout").at("entries").at(i).at("name")), layout[i].name);
    EXPECT_EQ(SummaryBytes(summary.at("partitions").at(i).at("name")), layout[i].name);
    EXPECT_EQ(FileBytes(dir / "nest/out/" + files[i]), layout[i].data) << files[i];
  }
  EXPECT_EQ(summary.at("layout").at("entries").at(4).at("nameHex").get<std::string>(), "01e9");
  size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir / "nest")) {
    // The count catches a missing folder as well: with no entry the loop body would not run and no
    // expectation in it could fail.
    ++entries;
    EXPECT_EQ(e.path().filename(), "out");
  }
  EXPECT_EQ(entries, 1u);
}

TEST(PhoneSession, ExitCodesForHelpAndSetUp) {
  ScratchDir dir;
  std::filesystem::create_directories(dir / "prefix/dosdevices");
  // The temporary stream is destroyed at the end of the statement, which writes and closes the
  // file before a phone starts.
  std::ofstream(dir / "prefix/dosdevices/wceusbsh003") << "a real file";
  std::ofstream(dir / "plain-file") << "x";
  std::filesystem::create_directory(dir / "folder");
  // This link has a target that exists, so it counts as somebody's and is refused, whereas the
  // stale one may be replaced.
  std::filesystem::create_symlink(dir / "plain-file", dir / "their-link");
  // A phone that was killed left this: the pseudo-terminal it names is gone.
  std::filesystem::create_symlink("/dev/pts/999999", dir / "stale-link");
  // The codes: 0 for help, 2 for a bad command line, 3 when set-up fails and 1 when the phone got
  // ready but no installation completed. The stale-link row reaches that last state at once
  // through a connect time-out of 0.
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* output;
  } cases[] = {
      {{"--help"}, 0, "Usage: virtual-phone"},
      {{"--tcp"}, 2, "--tcp: 1 required PORT missing"},
      {{"--serial", "1", "--prefix", dir / "no-such-prefix"}, 3, "is not a folder"},
      {{"--serial", "3", "--prefix", dir / "prefix"}, 3, "already exists"},
      {{"--tcp", "0", "--out", dir / "plain-file/out"}, 3, "cannot create"},
      {{"--link", dir / "plain-file"}, 3, "plain-file already exists"},
      {{"--link", dir / "folder"}, 3, "folder already exists"},
      {{"--link", dir / "their-link"}, 3, "their-link already exists"},
      {{"--link", dir / "no-such-folder/port"}, 3, "symlink"},
      {{"--link", dir / "stale-link", "--connect-timeout", "0"}, 1, "ready: serial"},
      {{"--tty", dir / "plain-file"}, 3, "plain-file is not a terminal"},
      {{"--tty", dir / "no-such-device"}, 3, "cannot open"},
      {{"--functionfs", dir / "folder"}, 3, "folder/ep0 (a mounted FunctionFS instance"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::string log;
    // The log is checked together with the code, since many different set-up failures share the
    // code 3.
    EXPECT_EQ(RunPhone(dir, c.args, log), c.code) << log;
    EXPECT_TRUE(Contains(log, c.output)) << log;
  }
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "prefix/dosdevices/wceusbsh003"));
  // What the phone refused stays as it was.
  std::ifstream kept(dir / "plain-file");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "x");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "folder"));
  EXPECT_EQ(std::filesystem::read_symlink(dir / "their-link"), dir / "plain-file");
  // The phone took this path over and removed its own link when it ended, so neither the old link
  // nor a new one remains.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "stale-link")));
}
