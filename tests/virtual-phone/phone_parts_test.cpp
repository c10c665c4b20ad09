// The virtual phone's pure parts: its checksum, its verdict on a layout
// block, the file names it gives partitions, the junk it sends, its JSON
// summary and its command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/protocol.h"
#include "tests/virtual-phone/pc_client.h"
#include "tests/virtual-phone/summary_bytes.h"
#include "tools/virtual-phone/functionfs_descriptors.h"
#include "tools/virtual-phone/layout_check.h"
#include "tools/virtual-phone/marker_junk.h"
#include "tools/virtual-phone/phone_checksum.h"
#include "tools/virtual-phone/phone_options.h"
#include "tools/virtual-phone/safe_names.h"
#include "tools/virtual-phone/summary_json.h"

namespace {

uint32_t ChecksumOf(const std::string& text) {
  return PhoneChecksum(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Stores the least significant byte first: 17 at offset 4 becomes 11 00 00 00 in hex. The caller
// must leave four bytes from offset on, because operator[] checks no bounds.
void PutLittleEndian32(std::vector<uint8_t>& block, size_t offset, uint32_t v) {
  for (int i = 0; i < 4; ++i) block[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The checksum at offset 0 covers the 448 bytes after the 12-byte header, which are 16 slots of 28
// bytes. Count (offset 4) and format (offset 8) lie outside it, so a test that changes only those
// needs no reseal, while a change in a slot does, or the checksum verdict hides the one under
// test.
void Reseal(std::vector<uint8_t>& block) {
  PutLittleEndian32(block, 0, PhoneChecksum(&block[12], 448));
}

// Takes the path a received block takes: raw bytes are decoded first, then judged from the block
// and its decoded form together. The memcpy reads 460 bytes whatever the vector holds, so shorter
// input must not be passed.
LayoutVerdict Judge(const std::vector<uint8_t>& bytes) {
  uint8_t block[460];
  std::memcpy(block, bytes.data(), sizeof block);
  ReceivedLayout layout;
  DecodeLayout(block, layout);
  return JudgeLayout(block, layout);
}

}  // namespace

TEST(PhoneChecksum, MatchesTheCheckValues) {
  EXPECT_EQ(ChecksumOf("123456789"), 0x2DFD2D88u);
  EXPECT_EQ(ChecksumOf("abc"), 0xCA6598D0u);
  EXPECT_EQ(ChecksumOf(""), 0u);
  // Zero bytes leave a sum of 0 unchanged, so a thousand of them give the same result as empty
  // input. The checksum starts from 0 and adds no final inversion.
  EXPECT_EQ(ChecksumOf(std::string(1000, '\0')), 0u);
  for (const char* text : {"123456789", "abc"}) {
    EXPECT_EQ(PhoneChecksumBytewise(reinterpret_cast<const uint8_t*>(text), std::strlen(text)),
              ChecksumOf(text))
        << text;
  }
}

// The eight-table form against the one-table loop: every length up to a few
// eight-byte steps at every alignment, then random blocks fed in random pieces
// as they come off the link.
TEST(PhoneChecksum, TablesAgreeWithTheBytewiseLoop) {
  // The fixed seed gives the same data and pieces on every run, so a failure can be repeated.
  std::mt19937 random(20240607);
  // The 64 spare bytes leave room for a full block that starts at offset 7, the largest start used
  // below.
  std::vector<uint8_t> data(BLOCK_SIZE + 64);
  for (uint8_t& b : data) b = static_cast<uint8_t>(random());
  for (size_t start = 0; start < 8; ++start) {
    // Lengths up to 40 give zero to five eight-byte steps with each possible remainder of 0 to 7
    // bytes.
    for (size_t length = 0; length <= 40; ++length) {
      ASSERT_EQ(PhoneChecksum(&data[start], length), PhoneChecksumBytewise(&data[start], length))
          << "start " << start << ", length " << length;
    }
  }
  for (int round = 0; round < 20; ++round) {
    size_t start = random() % 8;
    // Round 0 fixes the length at a whole block, which the remainder in the other rounds can't
    // reach. A length of 0 is possible there; the piece loop is then skipped and both sums are 0.
    size_t length = round == 0 ? BLOCK_SIZE : random() % BLOCK_SIZE;
    uint32_t whole = PhoneChecksumBytewise(&data[start], length);
    ASSERT_EQ(PhoneChecksum(&data[start], length), whole) << "length " << length;
    // The result of one update is the starting value of the next. This works from 0 because no
    // finishing step separates a partial sum from a complete one.
    uint32_t pieces = 0;
    for (size_t done = 0; done < length;) {
      // A piece is 1 to 9000 bytes, cut to what is left. It is never 0, so the loop always moves
      // on.
      size_t piece = std::min<size_t>(length - done, 1 + random() % 9000);
      pieces = PhoneChecksumUpdate(pieces, &data[start + done], piece);
      done += piece;
    }
    ASSERT_EQ(pieces, whole) << "length " << length << " in pieces";
  }
}

TEST(PhoneLayout, DecodesEveryField) {
  // The second name has 15 bytes, the longest that still leaves a closing zero in the 16-byte name
  // field. Its size of 0 marks the one autosize partition a layout may have, so the table as a
  // whole is accepted with status 1 below.
  std::vector<TestPartition> table = {
      {"boot", 0x500000, 0x81, 0x53, std::vector<uint8_t>(0x23CACE)},
      {"fifteen-bytes!!", 0, 0x15, 0x50, {}},
  };
  std::vector<uint8_t> bytes = LayoutBytes(table);
  uint8_t block[460];
  std::memcpy(block, bytes.data(), sizeof block);
  ReceivedLayout layout;
  DecodeLayout(block, layout);
  EXPECT_EQ(layout.count, 2u);
  EXPECT_EQ(layout.format, 5u);
  EXPECT_EQ(layout.checksum, layout.computedChecksum);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(layout.slots[0].name), layout.slots[0].nameLength),
            "boot");
  EXPECT_EQ(layout.slots[0].size, 0x500000u);
  EXPECT_EQ(layout.slots[0].dataLength, 0x23CACEu);
  EXPECT_EQ(layout.slots[0].flags, 0x81);
  EXPECT_EQ(layout.slots[0].type, 0x53);
  EXPECT_EQ(layout.slots[1].nameLength, 15u);
  EXPECT_EQ(layout.slots[1].flags, 0x15);
  // The block size follows from the flags byte alone: 0x81 gives 540672 bytes (528 KiB) and 0x15
  // gives 524288 (512 KiB).
  EXPECT_EQ(BlockSizeFor(layout.slots[0].flags), 540672u);
  EXPECT_EQ(BlockSizeFor(layout.slots[1].flags), 524288u);
  EXPECT_EQ(Judge(bytes).status, 1u);
}

TEST(PhoneLayout, RefusesWhatNoInstallerShouldSend) {
  // A layout that passes before it is spoilt: slot 0 announces 100 data bytes in a partition of
  // 4096, and slot 1 is the single autosize partition. Slots 2 to 15 are unused, which the cases
  // on the count rely on.
  const std::vector<TestPartition> table = {
      {"system", 4096, 0x01, 0x50, std::vector<uint8_t>(100)},
      {"data", 0, 0x11, 0x50, {}},
  };
  // Each case makes one change to a fresh block and names the status and a piece of the reason it
  // must bring. The checksum is judged ahead of the slots: byte 459 is the reserved last byte of
  // unused slot 15, yet changing it without a reseal gives status 2, not 7.
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing; one that captured
    // would not convert.
    void (*spoil)(std::vector<uint8_t>&);
    uint32_t status;
    const char* reason;
  } cases[] = {
      {"checksum off by one bit", [](std::vector<uint8_t>& b) { b[0] ^= 1; }, 2, "checksum"},
      {"a slot byte changed after sealing", [](std::vector<uint8_t>& b) { b[459] = 1; }, 2,
       "does not match"},
      {"count 17", [](std::vector<uint8_t>& b) { PutLittleEndian32(b, 4, 17); }, 7, "beyond 16"},
      {"format 4", [](std::vector<uint8_t>& b) { PutLittleEndian32(b, 8, 4); }, 7, "format"},
      {"second autosize partition",
       [](std::vector<uint8_t>& b) {
         // Slot 0 starts at offset 12, with its size at 16 and its data length at 20 within the
         // slot. Clearing both turns "system" into an autosize partition beside "data", and leaves
         // no 100 announced bytes to bring in the verdict on data length.
         PutLittleEndian32(b, 12 + 16, 0);
         PutLittleEndian32(b, 12 + 20, 0);
         Reseal(b);
       },
       3, "autosize"},
      {"data longer than the partition",
       [](std::vector<uint8_t>& b) {
         // One byte too small: 99 for the 100 data bytes that slot 0 still announces.
         PutLittleEndian32(b, 12 + 16, 99);
         Reseal(b);
       },
       5, "announces 100 data bytes"},
      {"slot beyond the count in use",
       [](std::vector<uint8_t>& b) {
         // With a count of 2, slot 2 is the first that must stay empty. Its name starts at 12 + 56
         // = 68, and a single byte there puts it in use.
         b[12 + 28 * 2] = 'x';
         Reseal(b);
       },
       7, "beyond the count"},
      {"count smaller than the slots in use",
       [](std::vector<uint8_t>& b) { PutLittleEndian32(b, 4, 1); }, 7, "beyond the count"},
      {"reserved bytes set",
       [](std::vector<uint8_t>& b) {
         // Byte 27 is the last of the 28 in slot 0.
         b[12 + 27] = 1;
         Reseal(b);
       },
       7, "reserved"},
      {"empty name",
       [](std::vector<uint8_t>& b) {
         // A zero in the first byte ends the name at once, even though "ystem" still follows it in
         // the field.
         b[12] = 0;
         Reseal(b);
       },
       7, "empty name"},
      {"name without an end",
       [](std::vector<uint8_t>& b) {
         // Fills all 16 bytes of the name field, so no closing zero is left in it.
         std::memset(&b[12], 'n', 16);
         Reseal(b);
       },
       7, "without an end"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = LayoutBytes(table);
    c.spoil(bytes);
    LayoutVerdict verdict = Judge(bytes);
    EXPECT_EQ(verdict.status, c.status) << c.what;
    // Status 7 stands for several mistakes, so the reason text is what shows that the intended
    // check refused the block.
    EXPECT_NE(verdict.reason.find(c.reason), std::string::npos) << c.what << ": " << verdict.reason;
  }
}

TEST(PhoneFileNames, StayInsideTheFolderAndNeverClash) {
  // The expected names trace the escaping. A dot is written as %2E when it comes first, last or
  // right after another dot in the name, so "x..y" becomes "x.%2Ey" while "x.y" stays. Percent and
  // tilde are escaped too, which keeps the name "boot~2" (boot%7E2.img) apart from the numbered
  // file of a second "boot".
  struct Case {
    std::string name;
    const char* file;
  } cases[] = {
      {"boot", "boot.img"},
      {"../../etc", "%2E%2E%2F.%2E%2Fetc.img"},
      {"a/b\\c", "a%2Fb%5Cc.img"},
      {"..", "%2E%2E.img"},
      {".hidden", "%2Ehidden.img"},
      {"x.y", "x.y.img"},
      {"x..y", "x.%2Ey.img"},
      {"end.", "end%2E.img"},
      {std::string("\x01\x7f\xff tab\t", 8), "%01%7F%FF%20tab%09.img"},
      {"50%", "50%25.img"},
      {"BOOT", "BOOT~2.img"},  // differs from "boot" in letter case only
      {"boot", "boot~3.img"},
      {"", "unnamed.img"},
      {"unnamed", "unnamed~2.img"},
      {"boot~2", "boot%7E2.img"},
  };
  // One namer serves all cases because it remembers what it has given out. The order of the table
  // therefore matters: the second "boot" gets ~3 only because "boot" and "BOOT" came before it.
  FileNamer namer;
  for (const Case& c : cases) {
    std::string file = namer.Assign(reinterpret_cast<const uint8_t*>(c.name.data()),
                                    static_cast<uint32_t>(c.name.size()));
    EXPECT_EQ(file, c.file) << "name \"" << c.name << "\"";
    for (unsigned char ch : file) {
      // Checked for every name apart from the exact match: printable ASCII without spaces or path
      // separators. With the two checks after the loop, no result can climb out of the folder or
      // be a hidden file.
      EXPECT_TRUE(ch > 0x20 && ch < 0x7F && ch != '/' && ch != '\\') << file;
    }
    EXPECT_EQ(file.find(".."), std::string::npos) << file;
    EXPECT_NE(file[0], '.') << file;
  }
}

TEST(PhoneJunk, NeverEndsInABeginningOfItsMarkerNorHoldsIt) {
  const char* markers[] = {"RDY!", "DID!", "CFN!", "NXT!", "EBK!", "PFM!", "EOF!"};
  for (const char* m : markers) {
    // Views the first four characters as the array MarkerJunk takes. The literals hold five bytes,
    // the last being the closing zero, which is not part of a marker.
    const char(&marker)[4] = *reinterpret_cast<const char(*)[4]>(m);
    for (uint32_t count = 1; count <= 40; ++count) {
      for (uint32_t seed = 0; seed < 300; ++seed) {
        std::vector<uint8_t> junk = MarkerJunk(marker, count, seed);
        ASSERT_EQ(junk.size(), count);
        // Junk that ended in the start of its marker would spoil the real one behind it. With junk
        // ending in "N" before "NXT!", the matcher holds N, drops the marker's own N as the byte
        // that breaks the match, and then sees only "XT!". The bound k <= count keeps the index
        // from going below 0 for junk of one or two bytes.
        for (uint32_t k = 1; k <= 3 && k <= count; ++k) {
          ASSERT_NE(std::memcmp(&junk[count - k], m, k), 0)
              << m << " count " << count << " seed " << seed << " ends in " << k << " bytes";
        }
        // A whole marker inside the junk would end the wait early. The test is written i + 4 <=
        // count because count - 4 would wrap round for unsigned counts under 4.
        for (uint32_t i = 0; i + 4 <= count; ++i) {
          ASSERT_NE(std::memcmp(&junk[i], m, 4), 0) << m << " inside, seed " << seed;
        }
      }
    }
  }
}

// Partition names are bytes from the package, not UTF-8: each byte must come
// back from the summary as it was sent, in JSON that any reader accepts.
TEST(PhoneSummary, KeepsEveryByteOfNamesAndTexts) {
  // Neither of the first two names is valid UTF-8. The second also holds control bytes, a quote
  // and a backslash, which JSON must escape.
  const std::string names[] = {"caf\xe9", std::string("\x01\x1f\x7f\x80\xc3\xff\"\\/", 9), "boot"};
  std::vector<TestPartition> table;
  for (const std::string& name : names) table.push_back({name, 4096, 0x01, 0x53, {}});
  uint8_t block[460];
  // The temporary vector lives until the end of this statement, so its data can be copied from
  // directly.
  std::memcpy(block, LayoutBytes(table).data(), sizeof block);
  SessionReport report;
  report.result = SessionResult::REFUSED;
  report.reason = "block 0 of partition 0 (caf\xe9): refused";
  report.layoutReceived = true;
  DecodeLayout(block, report.layout);
  report.layoutVerdict = JudgeLayout(block, report.layout);
  // These entries carry an index but no name. The partition names compared further down must
  // therefore be looked up in the layout by that index.
  for (uint32_t i = 0; i < 3; ++i) {
    report.partitions.push_back({i, "", 0, 0, 540672, 0, 0, PartitionVerdict::NO_DATA});
  }
  report.conversation = {"cfg: caf\xe9 \xff"};
  // The backslashes in the device path must survive JSON escaping and come back unchanged.
  const std::string device = "\\\\.\\WCEUSBSH007";
  const RouteInfo route = {Route::SERIAL, device, "/p/dosdevices/wceusbsh007", "/dev/pts/3", 0};
  const std::vector<Fault> faults = {
      {FaultKind::DELAY, {Step::CONFIG_DONE, ANY_INDEX, ANY_INDEX}, 0, 20, "--delay cfn=20", 0}};

  std::string text;
  // nlohmann's dump throws by default on a string that is not valid UTF-8, so raw name bytes
  // handed to it would show up here.
  ASSERT_NO_THROW(text = SummaryJson(report, route, faults));
  for (unsigned char c : text) ASSERT_LT(c, 0x80) << text;
  EXPECT_EQ(text.back(), '\n');
  EXPECT_NE(text.find("{\"result\":\"refused\",\"reason\":"), std::string::npos) << text;
  EXPECT_NE(text.find("\"name\":\"caf\\u00e9\""), std::string::npos) << text;

  // With exceptions turned off, bad text gives a discarded value instead. The ordered type keeps
  // keys as they were written, which the check of their order needs.
  nlohmann::ordered_json summary = nlohmann::ordered_json::parse(text, nullptr, false);
  ASSERT_FALSE(summary.is_discarded()) << text;
  std::vector<std::string> keys;
  for (const auto& item : summary.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"result", "reason", "route", "connections", "status",
                                            "layout", "partitions", "faults", "conversation"}));
  const auto& entries = summary.at("layout").at("entries");
  ASSERT_EQ(entries.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(SummaryBytes(entries.at(i).at("name")), names[i]) << i;
    EXPECT_EQ(SummaryBytes(summary.at("partitions").at(i).at("name")), names[i]) << i;
  }
  // The same name as plain hex: c, a, f and the byte E9 are 63 61 66 e9.
  EXPECT_EQ(entries.at(0).at("nameHex").get<std::string>(), "636166e9");
  EXPECT_EQ(SummaryBytes(summary.at("reason")), report.reason);
  EXPECT_EQ(SummaryBytes(summary.at("conversation").at(0)), report.conversation[0]);
  EXPECT_EQ(summary.at("route").at("device").get<std::string>(), device);
  EXPECT_EQ(summary.at("faults").at(0).at("seconds").get<double>(), 20);
  // No final status was set in this report, and the summary says so with null instead of a number
  // that could pass for a real status word.
  EXPECT_TRUE(summary.at("status").at("eof").is_null());
}

TEST(PhoneCommandLine, AcceptsFaultsAndRefusesMistakes) {
  // Many refused values sit just outside their range: serial 32 where 31 is the last, port 65536,
  // partition 16 of 0 to 15, a garbage count of 0, and 4294967296, which is 2^32 and no longer
  // fits a status word.
  struct Case {
    std::vector<const char*> args;
    ParseOutcome outcome;
    const char* message;  // part of the error, or of the help text
  } cases[] = {
      {{"--tcp", "0"}, ParseOutcome::RUN, ""},
      {{"--link", "/tmp/kestrel-port"}, ParseOutcome::RUN, ""},
      {{"--help"}, ParseOutcome::HELP, "--link PATH"},
      {{"--serial", "31", "--prefix", "/p", "--ebk-status", "3:12=0x10", "--silent=nxt:1:2",
        "--hangup", "eof-status", "--garbage", "pfm:4=9", "--split", "ebk", "--delay", "cfn=20",
        "--cfn-delay", "1.5"},
       ParseOutcome::RUN,
       ""},
      {{}, ParseOutcome::ERROR, "choose a route"},
      {{"--serial", "32", "--prefix", "/p"}, ParseOutcome::ERROR, "0 to 31"},
      {{"--serial", "1", "--tcp", "5"}, ParseOutcome::ERROR, "one route"},
      {{"--serial", "1", "--serial", "2"}, ParseOutcome::ERROR, "one route"},
      {{"--link", "/tmp/port", "--serial", "1"}, ParseOutcome::ERROR, "one route"},
      {{"--tcp", "0", "--link", "/tmp/port"}, ParseOutcome::ERROR, "one route"},
      {{"--link", ""}, ParseOutcome::ERROR, "--link: empty path"},
      {{"--tcp", "65536"}, ParseOutcome::ERROR, "port"},
      {{"--tcp", "0", "--cfn-status", "4294967296"}, ParseOutcome::ERROR, "status word"},
      {{"--tcp", "0", "--cfn-status", "-1"}, ParseOutcome::ERROR, "status word"},
      {{"--tcp", "0", "--ebk-status", "3=2"}, ParseOutcome::ERROR, "P:B=N"},
      {{"--tcp", "0", "--silent", "cfg"}, ParseOutcome::ERROR, "unknown step"},
      {{"--tcp", "0", "--hangup", "cfn:1"}, ParseOutcome::ERROR, "takes no index"},
      {{"--tcp", "0", "--split", "pfm:1:2"}, ParseOutcome::ERROR, "at most a partition index"},
      {{"--tcp", "0", "--silent", "nxt:16"}, ParseOutcome::ERROR, "beyond the 16"},
      {{"--tcp", "0", "--garbage", "cfn-status"}, ParseOutcome::ERROR, "not a status word"},
      {{"--tcp", "0", "--garbage", "nxt=0"}, ParseOutcome::ERROR, "1 to 65536"},
      {{"--tcp", "0", "--delay", "cfn"}, ParseOutcome::ERROR, "STEP=VALUE"},
      {{"--tcp", "0", "--timeout", "soon"}, ParseOutcome::ERROR, "seconds"},
      {{"--tcp", "0", "--out"}, ParseOutcome::ERROR, "--out: 1 required DIR missing"},
      {{"--tcp", "0", "--frobnicate", "1"}, ParseOutcome::ERROR, "unknown option"},
      {{"--tcp", "0", "stray"}, ParseOutcome::ERROR, "unexpected argument"},
      {{"--tty", "/dev/ttyGS0", "--hangup", "cfn"}, ParseOutcome::RUN, ""},
      {{"--functionfs", "/dev/ffs-kestrel", "--unplug", "nxt:0:1", "--unplug-command",
        "gadget.sh unbind kestrel"},
       ParseOutcome::RUN,
       ""},
      {{"--help"}, ParseOutcome::HELP, "--functionfs DIR"},
      {{"--tty", ""}, ParseOutcome::ERROR, "--tty: empty path"},
      {{"--functionfs", ""}, ParseOutcome::ERROR, "--functionfs: empty path"},
      {{"--tty", "/dev/ttyGS0", "--functionfs", "/dev/ffs-k"}, ParseOutcome::ERROR, "one route"},
      {{"--functionfs", "/dev/ffs-k", "--link", "/tmp/port"}, ParseOutcome::ERROR, "one route"},
      {{"--tcp", "0", "--unplug", "nxt:0:1"}, ParseOutcome::ERROR, "needs --unplug-command"},
      {{"--tcp", "0", "--unplug-command", "true"}, ParseOutcome::ERROR, "needs --unplug"},
      {{"--tcp", "0", "--unplug-command", ""}, ParseOutcome::ERROR, "empty command"},
      {{"--tcp", "0", "--unplug", "cfg", "--unplug-command", "true"},
       ParseOutcome::ERROR,
       "unknown step"},
  };
  for (const Case& c : cases) {
    // The parser is handed arguments as main gets them, so the program name has to come first.
    std::vector<const char*> argv = {"virtual-phone"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    PhoneOptions options;
    std::string error;
    std::string line;
    for (const char* a : c.args) line += std::string(a) + " ";
    EXPECT_EQ(ParsePhoneOptions(static_cast<int>(argv.size()), argv.data(), options, error),
              c.outcome)
        << line << "-> " << error;
    // An empty message is found in any text, so for the cases that expect RUN only the outcome
    // counts. For HELP the same string carries the help text.
    EXPECT_NE(error.find(c.message), std::string::npos) << line << "-> " << error;
  }

  const char* argv[] = {
      "virtual-phone", "--serial",  "5",       "--prefix",    "/p", "--ebk-status",
      "3:12=0x10",     "--garbage", "pfm:4=9", "--cfn-delay", "1.5"};
  PhoneOptions options;
  std::string error;
  // The count must match the array by hand: the program name and ten arguments.
  ASSERT_EQ(ParsePhoneOptions(11, argv, options, error), ParseOutcome::RUN);
  EXPECT_EQ(options.route, Route::SERIAL);
  EXPECT_EQ(options.serialNumber, 5);
  ASSERT_EQ(options.faults.size(), 3u);
  EXPECT_EQ(options.faults[0].kind, FaultKind::STATUS);
  // "3:12=0x10" splits into partition 3, block 12 and a value read as hexadecimal, 16.
  EXPECT_EQ(StepPointText(options.faults[0].at), "ebk-status:3:12");
  EXPECT_EQ(options.faults[0].value, 16u);
  // The step text leaves out an index that was not given: "pfm:4" names a partition and no block.
  EXPECT_EQ(StepPointText(options.faults[1].at), "pfm:4");
  EXPECT_EQ(options.faults[1].value, 9u);
  // --cfn-delay gives the same kind of fault as --delay with the step cfn, and its amount goes
  // into seconds, which allows fractions.
  EXPECT_EQ(options.faults[2].kind, FaultKind::DELAY);
  EXPECT_EQ(StepPointText(options.faults[2].at), "cfn");
  EXPECT_DOUBLE_EQ(options.faults[2].seconds, 1.5);

  // Values are taken in the order given, across options: a repeated setting
  // keeps the last, faults keep their order for the reports.
  const char* ordered[] = {
      "virtual-phone", "--timeout",      "5",     "--cfn-delay", "1", "--link",
      "/tmp/port",     "--ebk-status",   "0:1=2", "--timeout",   "7", "--garbage",
      "rdy",           "--garbage=rdy=3"};
  PhoneOptions taken;
  ASSERT_EQ(ParsePhoneOptions(14, ordered, taken, error), ParseOutcome::RUN) << error;
  EXPECT_DOUBLE_EQ(taken.timeout, 7);
  // --link shares the serial route with --serial. The filled link path and the empty prefix tell
  // the two apart.
  EXPECT_EQ(taken.route, Route::SERIAL);
  EXPECT_EQ(taken.linkPath, "/tmp/port");
  EXPECT_EQ(taken.prefix, "");
  std::vector<std::string> given;
  for (const Fault& f : taken.faults) given.push_back(f.option);
  // The recorded text joins option and value with a space however they were typed, so
  // "--garbage=rdy=3" is kept as "--garbage rdy=3". Only the first equals sign separates the
  // option from its value.
  EXPECT_EQ(given, (std::vector<std::string>{"--cfn-delay 1", "--ebk-status 0:1=2", "--garbage rdy",
                                             "--garbage rdy=3"}));

  // The command comes before the --unplug it belongs to, so the rule that each needs the other
  // can't depend on their order.
  const char* unplugged[] = {"virtual-phone", "--unplug-command", "echo > /x/UDC", "--functionfs",
                             "/dev/ffs-k",    "--unplug",         "ebk-status:0:2"};
  PhoneOptions cable;
  ASSERT_EQ(ParsePhoneOptions(7, unplugged, cable, error), ParseOutcome::RUN) << error;
  EXPECT_EQ(cable.route, Route::FUNCTIONFS);
  EXPECT_EQ(cable.functionFsDir, "/dev/ffs-k");
  EXPECT_EQ(cable.unplugCommand, "echo > /x/UDC");
  // The command is a setting and not a fault, so the pair of options leaves a single entry.
  ASSERT_EQ(cable.faults.size(), 1u);
  EXPECT_EQ(cable.faults[0].kind, FaultKind::UNPLUG);
  EXPECT_EQ(StepPointText(cable.faults[0].at), "ebk-status:0:2");
}

namespace {

// The top byte is cast before its shift because a uint8_t is promoted to int, and 0x80 or more
// shifted by 24 would not fit there. The caller makes sure that four bytes exist from at on.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

}  // namespace

// Read back as FunctionFS reads them: the header's length and counts must
// match the descriptors that follow, each of its own length, or the kernel
// refuses the whole block.
TEST(PhoneFunctionFs, DescriptorsAreOneVendorInterfaceWithTwoBulkEndpoints) {
  const std::vector<uint8_t> bytes = FunctionFsDescriptors();
  // Five 32-bit words come first: format, total length, speed flags, then one descriptor count for
  // each speed.
  ASSERT_GE(bytes.size(), 20u);
  EXPECT_EQ(Le32(bytes, 0), 3u) << "second descriptor format";
  EXPECT_EQ(Le32(bytes, 4), bytes.size());
  // Flag 1 stands for full speed and 2 for high speed; together they are 3. The counts and the
  // descriptor sets follow in that same order.
  EXPECT_EQ(Le32(bytes, 8), 3u) << "full and high speed, nothing else";
  const uint32_t counts[] = {Le32(bytes, 12), Le32(bytes, 16)};
  // Bulk endpoints use packets of up to 64 bytes at full speed and must use 512 at high speed.
  const uint16_t packetSizes[] = {64, 512};
  size_t at = 20;
  for (int speed = 0; speed < 2; ++speed) {
    SCOPED_TRACE(speed == 0 ? "full speed" : "high speed");
    ASSERT_EQ(counts[speed], 3u);
    ASSERT_LE(at + 9, bytes.size());
    // Length 9, type 4 (interface), number 0, no alternate setting, two endpoints, the vendor
    // class 0xFF, and string 1 as its name.
    const uint8_t interface[] = {9, 4, 0, 0, 2, 0xFF, 0, 0, 1};
    EXPECT_TRUE(std::equal(std::begin(interface), std::end(interface), &bytes[at]));
    // Moves on by the length the descriptor states for itself, so a wrong length byte puts every
    // later check out of place.
    at += bytes[at];
    // The top bit gives the direction: 0x81 is endpoint 1 towards the host, 0x02 is endpoint 2
    // towards the phone.
    const uint8_t addresses[] = {0x81, 0x02};
    for (uint8_t address : addresses) {
      ASSERT_LE(at + 7, bytes.size());
      EXPECT_EQ(bytes[at], 7);
      EXPECT_EQ(bytes[at + 1], 5) << "endpoint";
      EXPECT_EQ(bytes[at + 2], address);
      EXPECT_EQ(bytes[at + 3], 2) << "bulk";
      EXPECT_EQ(bytes[at + 4] | bytes[at + 5] << 8, packetSizes[speed]);
      at += bytes[at];
    }
  }
  // Nothing may be left over: 20 header bytes and two sets of 9 + 7 + 7 make 66.
  EXPECT_EQ(at, bytes.size());

  const std::string name = "Kestrel boot loader";
  const std::vector<uint8_t> strings = FunctionFsStrings(name);
  // A 16-byte header, a two-byte language code, the 19 characters of the name and its closing zero
  // make 38 bytes.
  ASSERT_EQ(strings.size(), 18 + name.size() + 1);
  EXPECT_EQ(Le32(strings, 0), 2u);
  EXPECT_EQ(Le32(strings, 4), strings.size());
  EXPECT_EQ(Le32(strings, 8), 1u) << "strings";
  EXPECT_EQ(Le32(strings, 12), 1u) << "languages";
  // Language code 0x0409 is US English.
  EXPECT_EQ(strings[16] | strings[17] << 8, 0x0409);
  EXPECT_EQ(std::string(strings.begin() + 18, strings.end()), name + '\0');
}

// The Windows transport raises RTS, then DTR and RTS, before it sends a byte;
// anything else reaching the interface is refused and kept for the summary.
TEST(PhoneFunctionFs, LineStatesComeBeforeData) {
  // A setup packet is eight bytes. 21 22 is the class request that sets the line state, with DTR
  // as bit 0 and RTS as bit 1 of the third byte: 2 is RTS alone, 3 is both. The last two bytes
  // give the length of a data stage, and a line state that announces one is refused.
  struct Case {
    const char* what;
    std::vector<std::vector<uint8_t>> setups;
    std::vector<bool> acknowledged;
    std::vector<uint16_t> lineStates;
    std::vector<std::string> refused;
    const char* early;  // part of DataTooEarly's answer; "" when data is in order
  } cases[] = {
      {"as the Windows transport does",
       {{0x21, 0x22, 2, 0, 0, 0, 0, 0}, {0x21, 0x22, 3, 0, 0, 0, 0, 0}},
       {true, true},
       {2, 3},
       {},
       ""},
      {"nothing at all", {}, {}, {}, {}, "line states so far: none"},
      {"RTS only", {{0x21, 0x22, 2, 0, 0, 0, 0, 0}}, {true}, {2}, {}, "so far: 2"},
      {"lowered again",
       {{0x21, 0x22, 3, 0, 0, 0, 0, 0}, {0x21, 0x22, 0, 0, 0, 0, 0, 0}},
       {true, true},
       {3, 0},
       {},
       "so far: 3, 0"},
      {"GET_LINE_CODING and a line state with a data stage",
       {{0xA1, 0x21, 0, 0, 0, 0, 7, 0}, {0x21, 0x22, 3, 0, 0, 0, 1, 0}},
       {false, false},
       {},
       {"A1 21 00 00 00 00 07 00", "21 22 03 00 00 00 01 00"},
       "DTR and RTS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One record gathers all setups of a case, since the answer about early data depends on their
    // history. After 3 and then 0 data is still too early: having raised both lines once is not
    // enough.
    ControlRecord record;
    std::vector<bool> acknowledged;
    for (const std::vector<uint8_t>& bytes : c.setups) {
      uint8_t setup[8];
      // The copy has no bound of its own, so each setup in the table must have exactly eight
      // bytes.
      std::copy(bytes.begin(), bytes.end(), setup);
      acknowledged.push_back(TakeSetup(setup, record));
    }
    EXPECT_EQ(acknowledged, c.acknowledged);
    EXPECT_EQ(record.lineStates, c.lineStates);
    EXPECT_EQ(record.refusedRequests, c.refused);
    std::string early = DataTooEarly(record);
    if (*c.early == 0) {
      EXPECT_EQ(early, "");
    } else {
      EXPECT_NE(early.find(c.early), std::string::npos) << early;
    }
  }
}

TEST(PhoneSummary, NamesTheUsbRoutes) {
  SessionReport report;
  RouteInfo bulk = {Route::FUNCTIONFS, "", "", "", 0};
  bulk.path = "/dev/ffs-kestrel";
  bulk.lineStates = {2, 3};
  bulk.refusedRequests = {"A1 21 00 00 00 00 07 00"};
  RouteInfo tty = {Route::TTY, "", "", "", 0};
  tty.path = "/dev/ttyGS0";
  const std::vector<Fault> faults = {
      {FaultKind::UNPLUG, {Step::NEXT, 0, 1}, 0, 0, "--unplug nxt:0:1", 1}};
  nlohmann::ordered_json bulkSummary =
      nlohmann::ordered_json::parse(SummaryJson(report, bulk, faults));
  // Comparing the whole route object also catches a key that should not be there.
  EXPECT_EQ(bulkSummary.at("route"),
            nlohmann::ordered_json::parse(
                R"({"kind":"functionfs","path":"/dev/ffs-kestrel","lineStates":[2,3],)"
                R"("refusedRequests":["A1 21 00 00 00 00 07 00"]})"));
  EXPECT_EQ(bulkSummary.at("faults").at(0).at("kind").get<std::string>(), "unplug");
  EXPECT_EQ(bulkSummary.at("faults").at(0).at("step").get<std::string>(), "nxt:0:1");
  // A tty route has only its kind and path. The line states and refused requests are left out, not
  // written as empty lists.
  EXPECT_EQ(nlohmann::ordered_json::parse(SummaryJson(report, tty, {})).at("route"),
            nlohmann::ordered_json::parse(R"({"kind":"tty","path":"/dev/ttyGS0"})"));
}
