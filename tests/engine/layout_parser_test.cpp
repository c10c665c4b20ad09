#include "engine/layout_parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/partition_table.h"
#include "tests/support/error_log_reading.h"
#include "tests/support/fake_layout_files.h"

namespace {

constexpr uint64_t GIB = 1ull << 30;

// A package folder with data paths of every kind the loader tells apart.
class LayoutLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearErrorLog(log);
    files.AddFile("a.img", 1000);
    files.AddFile("three.img", 3 * 1048576);
    files.AddFile("edge.img", 0xFFFFFFFFull);  // the largest size that fits in 32 bits
    files.AddFile("big.img", 5 * GIB);
    files.AddFile("absurd.img", UINT64_MAX - 5);  // no file system has it, the seam allows it
    files.AddPath("locked.img", {false, 10, DataPathKind::FILE});
    files.AddPath("dir", {false, 0, DataPathKind::DIRECTORY});
    // Opens, but is gone by the time its attributes are asked for.
    files.AddPath("gone.img", {true, 10, DataPathKind::MISSING});
    files.AddPath("gonedir", {true, 10, DataPathKind::DIRECTORY});
    // Opens and measures here, so that only the kind can refuse it.
    files.AddPath("pipe", {true, 0, DataPathKind::NAMED_PIPE});
  }

  bool Load(const std::string& config) {
    files.config = config;
    table.count = 99;  // a failed load leaves the count alone
    return LoadPartitionLayoutFrom(files, table, log, &diagnostics);
  }

  // Loads one line that must be accepted and returns its entry.
  const PartitionEntry& LoadOne(const std::string& line) {
    // The reference returned below points into the shared table, so it holds this line's values
    // only until the next load.
    bool loaded = Load(line + "\n");
    EXPECT_TRUE(loaded) << line << ": " << (diagnostics.message ? diagnostics.message : "");
    EXPECT_EQ(1u, table.count) << line;
    return table.entries[0];
  }

  FakeLayoutFiles files;
  ErrorLog log{};
  PartitionTable table{};
  LayoutDiagnostics diagnostics{};
};

// Builds p0 to p(n-1). Sixteen lines fill the table, so a line appended to ValidLines(16) is the
// 17th.
std::string ValidLines(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += "p" + std::to_string(i) + " raw 1m\n";
  return text;
}

struct Rejection {
  const char* what;
  std::string config;
  const char* message;
};

// Each rejected layout records exactly one failure, at the loader, with the
// message of the first test that fails; the file is closed and the count kept.
TEST_F(LayoutLoad, RejectsWithTheFirstFailingTestsMessage) {
  const Rejection cases[] = {
      {"no size", "misc raw\n", "CONFIG: params are missing"},
      {"name only", "misc\n", "CONFIG: params are missing"},
      {"second ';' keeps ';' and a word", "; misc ; raw 1m\n", "CONFIG: params are missing"},
      {"byte-order mark before the second line", "misc raw 1m\n\xEF\xBB\xBF; second line\n",
       "CONFIG: params are missing"},
      {"pipe before a bad size", "boot raw 1x pipe\n", "CONFIG: file not exist"},
      {"16-character name", "abcdefghijklmnop raw 1m\n", "CONFIG: too long partition name"},
      {"long name before missing file", "abcdefghijklmnop raw 1m missing.img\n",
       "CONFIG: too long partition name"},
      {"missing file", "boot raw 1m missing.img\n", "CONFIG: file not exist"},
      {"file open elsewhere", "boot raw 1m locked.img\n", "CONFIG: file not exist"},
      {"directory fails the open first", "boot raw 1m dir\n", "CONFIG: file not exist"},
      {"blanks split filesize + 1m", "boot raw filesize + 1m\n", "CONFIG: file not exist"},
      {"comment cut at the last ';'", "boot raw 1m ; one;two\n", "CONFIG: file not exist"},
      {"missing file before bad size", "boot raw 1x missing.img\n", "CONFIG: file not exist"},
      {"missing file before wrong symbol", "boot raw filesize-1 missing.img\n",
       "CONFIG: file not exist"},
      {"17th line with a missing file", ValidLines(16) + "p16 raw 1m missing.img\n",
       "CONFIG: file not exist"},
      {"decimal point", "misc raw 1.5m\n", "CONFIG: bad data size format"},
      {"two unit letters", "misc raw 1mk\n", "CONFIG: bad data size format"},
      {"minus sign", "misc raw -1\n", "CONFIG: bad data size format"},
      {"lone CR is an ordinary character", "misc raw 1m\rx\n", "CONFIG: bad data size format"},
      {"bad spec after filesize+", "boot raw filesize+1x a.img\n", "CONFIG: bad data size format"},
      {"trailing white space after the spec", "boot raw filesize+1m\v a.img\n",
       "CONFIG: bad data size format"},
      {"17 digits", "misc raw 12345678901234567\n", "CONFIG: bad data size format"},
      {"17 digits, leading zeros", "misc raw 00000000000000001\n", "CONFIG: bad data size format"},
      {"2^32", "misc raw 4294967296\n", "CONFIG: bad data size format"},
      {"2^32 through a unit", "misc raw 4194304k\n", "CONFIG: bad data size format"},
      {"2^32 after filesize+", "boot ya|asize filesize+4096m a.img\n",
       "CONFIG: bad data size format"},
      {"2^32 in blocks", "misc raw|asize 32768b\n", "CONFIG: bad data size format"},
      // Each of these wraps to a small size in 64-bit arithmetic.
      {"2^64 + 1 MiB", "boot raw 17592186044417m\n", "CONFIG: bad data size format"},
      {"2^64 exactly, asize", "data ya|asize 17592186044416m\n", "CONFIG: bad data size format"},
      {"2^64 + 128 KiB", "misc raw 140737488355329b\n", "CONFIG: bad data size format"},
      {"2^64 after filesize+", "boot ya|asize filesize+17592186044416m a.img\n",
       "CONFIG: bad data size format"},
      {"2^64 + 1 MiB after filesize+", "boot raw filesize+17592186044417m a.img\n",
       "CONFIG: bad data size format"},
      {"bad size before missing attributes", "boot raw 1x gone.img\n",
       "CONFIG: bad data size format"},
      {"minus after filesize", "boot raw filesize-1m a.img\n",
       "CONFIG: wrong symbol during size parse"},
      {"letter after filesize", "boot raw filesizeX a.img\n",
       "CONFIG: wrong symbol during size parse"},
      {"minus after filesize, no file", "boot raw filesize-1\n",
       "CONFIG: wrong symbol during size parse"},
      {"path gone after the open", "boot raw 1m gone.img\n", "CONFIG: data file is missing"},
      {"path became a directory", "boot raw 1m gonedir\n", "CONFIG: data file is missing"},
      {"missing path before size 0", "boot raw 0 gone.img\n", "CONFIG: data file is missing"},
      {"missing path before an overflowing sum", "boot ya|asize filesize+4294967295 gone.img\n",
       "CONFIG: data file is missing"},
      {"size 0", "misc raw 0\n", "CONFIG: too big partition size"},
      {"unit letter alone is 0", "misc raw k\n", "CONFIG: too big partition size"},
      {"448 MiB", "misc raw 448m\n", "CONFIG: too big partition size"},
      {"469762048", "misc raw 469762048\n", "CONFIG: too big partition size"},
      {"allsize without asize", "misc raw allsize\n", "CONFIG: too big partition size"},
      {"filesize of a 4 GiB file", "boot raw filesize big.img\n", "CONFIG: too big partition size"},
      {"filesize of a 4 GiB file, asize", "boot ya|asize filesize big.img\n",
       "CONFIG: too big partition size"},
      {"sum overflows 32 bits, asize", "boot ya|asize filesize+1 edge.img\n",
       "CONFIG: too big partition size"},
      {"sum overflows 64 bits, asize", "boot ya|asize filesize+16m absurd.img\n",
       "CONFIG: too big partition size"},
      {"17th valid line", ValidLines(16) + "p16 raw 1m\n", "CONFIG: maximum is 16 partitions"},
  };
  for (const Rejection& c : cases) {
    SCOPED_TRACE(c.what);
    files.opens = files.closes = 0;
    EXPECT_FALSE(Load(c.config));
    EXPECT_EQ(99u, table.count);
    EXPECT_EQ(1, files.opens);
    EXPECT_EQ(1, files.closes);
    ASSERT_EQ(1u, log.count);
    const ErrorRecord& record = log.records[0];
    EXPECT_EQ(c.message, record.description);
    EXPECT_EQ("engine/layout_parser.cpp", record.sourceFile);
    EXPECT_STREQ(c.message, diagnostics.message);
    ClearErrorLog(log);
  }
}

// The line is a std::string because one case carries an embedded NUL; LoadOne adds the line feed.
struct Acceptance {
  std::string line;
  const char* name;
  uint32_t size;
  uint32_t dataLength;
  PartitionType type;
  PartitionFlags flags;
  const char16_t* dataFile;
};

TEST_F(LayoutLoad, AcceptsEveryForm) {
  // Digits are joined around the unit letter: 1k0 is 10 * 1024 = 10240. filesize+16M on three.img
  // is 3145728 + 16777216 = 19922944. The data length is the smaller of file and partition, so
  // three.img gives 1048576 in 1m and 3145728 in 5m, while allsize leaves both numbers 0. Flag
  // 0x01 is set in every row; asize adds 0x10 and ro 0x08. An unknown word such as foo leaves type
  // 0x53, the same as raw. The explicit length 15 keeps the bytes after the NUL in the text, and
  // the loader must ignore them.
  const Acceptance cases[] = {
      {"n raw 1b", "n", 131072, 0, 0x53, 0x01, u""},
      {"n raw 1k0", "n", 10240, 0, 0x53, 0x01, u""},
      {"n raw 16M", "n", 16777216, 0, 0x53, 0x01, u""},
      {"n raw 469762047", "n", 469762047, 0, 0x53, 0x01, u""},
      {"n raw 0000000000000001", "n", 1, 0, 0x53, 0x01, u""},
      {"n raw|asize k", "n", 0, 0, 0x53, 0x11, u""},
      {"n raw|asize 4095m", "n", 4095u * 1048576, 0, 0x53, 0x11, u""},
      {"n raw|asize 4294967295", "n", 0xFFFFFFFFu, 0, 0x53, 0x11, u""},
      {"n raw|asize 4194303k", "n", 4194303u * 1024, 0, 0x53, 0x11, u""},
      {"n raw|asize 32767b", "n", 32767u * 131072, 0, 0x53, 0x11, u""},
      {"n raw|asize filesize+4092m three.img", "n", 4095u * 1048576, 3145728, 0x53, 0x11,
       u"three.img"},
      {"n raw 1m three.img", "n", 1048576, 1048576, 0x53, 0x01, u"three.img"},
      {"n raw 5m three.img", "n", 5242880, 3145728, 0x53, 0x01, u"three.img"},
      {"n raw filesize three.img", "n", 3145728, 3145728, 0x53, 0x01, u"three.img"},
      {"n raw filesize+ three.img", "n", 3145728, 3145728, 0x53, 0x01, u"three.img"},
      {"n raw FileSize+16M three.img", "n", 19922944, 3145728, 0x53, 0x01, u"three.img"},
      {"n raw filesize\v+\f1m three.img", "n", 4194304, 3145728, 0x53, 0x01, u"three.img"},
      {"n raw filesize\xA0 three.img", "n", 3145728, 3145728, 0x53, 0x01, u"three.img"},
      {"n ya|asize allsize three.img", "n", 0, 0, 0x50, 0x11, u"three.img"},
      {"n raw|asize filesize edge.img", "n", 0xFFFFFFFFu, 0xFFFFFFFFu, 0x53, 0x11, u"edge.img"},
      {"n raw 1m big.img", "n", 1048576, 1048576, 0x53, 0x01, u"big.img"},
      {"n raw|asize allsize big.img", "n", 0, 0, 0x53, 0x11, u"big.img"},
      {"n sqfs|ya 1m", "n", 1048576, 0, 0x50, 0x01, u""},
      {"n wph|ab 1m", "n", 1048576, 0, 0x52, 0x01, u""},
      {"n foo|RO 1m", "n", 1048576, 0, 0x53, 0x09, u""},
      {"n |nospr||NORS|hr|boot| 1m", "n", 1048576, 0, 0x53, 0xE5, u""},
      {"n ya|Ro|ASIZE 1m", "n", 1048576, 0, 0x50, 0x19, u""},
      {"abcdefghijklmno raw 1m", "abcdefghijklmno", 1048576, 0, 0x53, 0x01, u""},
      {"caf\xE9 raw 1m", "caf\xE9", 1048576, 0, 0x53, 0x01, u""},
      {" \t n\traw  1m \t", "n", 1048576, 0, 0x53, 0x01, u""},
      {"n raw 1m a.img five six", "n", 1048576, 1000, 0x53, 0x01, u"a.img"},
      {std::string("n raw 1m\0 a.img", 15), "n", 1048576, 0, 0x53, 0x01, u""},
      {"n raw 1m a.img ;; comment", "n", 1048576, 1000, 0x53, 0x01, u"a.img"},
  };
  for (const Acceptance& c : cases) {
    SCOPED_TRACE(c.line);
    const PartitionEntry& e = LoadOne(c.line);
    // Zero-filled to the full field, so the comparison also requires zeros after the end of the
    // name.
    char name[PARTITION_NAME_SIZE] = {};
    strcpy(name, c.name);
    EXPECT_EQ(0, memcmp(name, e.name, sizeof name));
    EXPECT_EQ(c.size, e.size);
    EXPECT_EQ(c.dataLength, e.dataLength);
    EXPECT_EQ(c.type, e.type);
    EXPECT_EQ(c.flags, e.flags);
    EXPECT_EQ(std::u16string(c.dataFile), std::u16string(e.dataFile));
    EXPECT_EQ(0u, log.count);
  }
}

// Only a regular file is data: the rest would be sent as nothing or never
// end. The installer's message stays; the cause says what the path is.
TEST_F(LayoutLoad, RefusesDataPathsThatAreNoFile) {
  const struct {
    DataPathKind kind;
    const char* cause;
  } cases[] = {
      {DataPathKind::NAMED_PIPE, "boot: p.img is a named pipe, not a file"},
      {DataPathKind::CHARACTER_DEVICE, "boot: p.img is a character device, not a file"},
      {DataPathKind::BLOCK_DEVICE, "boot: p.img is a block device, not a file"},
      {DataPathKind::SOCKET, "boot: p.img is a socket, not a file"},
      {DataPathKind::OTHER, "boot: p.img is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cause);
    files.AddPath("p.img", {true, 5, c.kind});
    EXPECT_FALSE(Load("misc raw 1m\nboot raw|boot 5m p.img\n"));
    EXPECT_STREQ("CONFIG: file not exist", diagnostics.message);
    EXPECT_EQ(c.cause, diagnostics.cause);
    EXPECT_EQ(2u, diagnostics.physicalLine);
    ASSERT_EQ(1u, log.count);
    EXPECT_EQ(c.cause, log.records[0].cause);
    ClearErrorLog(log);
  }
}

// Where the installer's message would mislead, the cause says what it means.
TEST_F(LayoutLoad, CausesSayWhatTheMessageStandsFor) {
  const struct {
    std::string config;
    const char* message;
    const char* cause;
  } cases[] = {
      {"misc raw 0\n", "CONFIG: too big partition size", "a size of 0 needs the asize flag"},
      {"misc raw 448m\n", "CONFIG: too big partition size",
       "a size of 448 MiB or more needs the asize flag"},
      {"boot ya|asize filesize big.img\n", "CONFIG: too big partition size",
       "the size 5368709120 is more than 32 bits hold: 4294967295 bytes at most"},
      {"data ya|asize 4096m\n", "CONFIG: bad data size format",
       "4096m is more than 32 bits hold: 4294967295 bytes at most"},
      {"boot ya|asize filesize+4096m a.img\n", "CONFIG: bad data size format",
       "4096m is more than 32 bits hold: 4294967295 bytes at most"},
      {"misc raw 12345678901234567\n", "CONFIG: bad data size format", ""},
      {"misc raw 1x\n", "CONFIG: bad data size format", ""},
      {"boot raw 1m locked.img\n", "CONFIG: file not exist",
       "locked.img is there but cannot be opened"},
      {"boot raw 1m missing.img\n", "CONFIG: file not exist", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    EXPECT_FALSE(Load(c.config));
    EXPECT_STREQ(c.message, diagnostics.message);
    EXPECT_EQ(c.cause, diagnostics.cause);
    ClearErrorLog(log);
  }
}

// A UTF-8 byte-order mark before the first line is no part of it, however
// the reads split it; anywhere else its bytes are text like any other.
TEST_F(LayoutLoad, SkipsAByteOrderMarkAtTheStart) {
  const std::string mark = "\xEF\xBB\xBF";
  for (uint32_t chunk : {1u, 2u, 4096u}) {
    for (const std::string& config : {mark + "misc raw 1m\n", mark + "; table\r\nmisc raw 1m\n"}) {
      SCOPED_TRACE(::testing::Message() << "chunk " << chunk << " " << config);
      files.chunk = chunk;
      ASSERT_TRUE(Load(config));
      ASSERT_EQ(1u, table.count);
      EXPECT_STREQ("misc", table.entries[0].name);
      ASSERT_EQ(1u, diagnostics.warnings.size());
      EXPECT_EQ(1u, diagnostics.warnings[0].physicalLine);
      EXPECT_EQ("flash.cfg starts with a UTF-8 byte-order mark, which is skipped",
                diagnostics.warnings[0].text);
    }
  }
  files.chunk = 1;
  EXPECT_TRUE(Load(mark));
  EXPECT_EQ(0u, table.count);
  EXPECT_EQ(1u, diagnostics.warnings.size());
  const struct {
    std::string config;
    std::string lastName;
  } kept[] = {
      {"\xEF\xBBmisc raw 1m\n", "\xEF\xBBmisc"},
      {"misc raw 1m\n" + mark + "boot raw 1m\n", mark + "boot"},
  };
  for (const auto& c : kept) {
    SCOPED_TRACE(c.config);
    ASSERT_TRUE(Load(c.config));
    EXPECT_EQ(c.lastName, table.entries[table.count - 1].name);
    EXPECT_TRUE(diagnostics.warnings.empty());
  }
  EXPECT_EQ(0u, log.count);
}

// What the loader takes but ignores is told, with the line and what the
// field was read as; lines before a failure keep theirs.
TEST_F(LayoutLoad, WarnsOfWhatItIgnores) {
  files.AddFile("caf\xE9.img", 10);
  ASSERT_TRUE(
      Load("misc rwa 1m\n; comment\nboot raw|bot|RO 1m\ncache ya|ro| 1m\nn raw 1m caf\xE9.img\n"));
  const std::vector<std::pair<uint32_t, std::string>> expected = {
      {1, "\"rwa\" is neither a type nor a flag and is ignored: \"rwa\" is read as raw"},
      {3, "\"bot\" is neither a type nor a flag and is ignored: \"raw|bot|RO\" is read as raw|ro"},
      {5,
       "data file name caf\\xE9.img holds bytes beyond ASCII: the installer takes each byte as "
       "the character of its value (Latin-1), so a name written in UTF-8 or another code page "
       "is not found on Windows"},
  };
  ASSERT_EQ(expected.size(), diagnostics.warnings.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(expected[i].first, diagnostics.warnings[i].physicalLine);
    EXPECT_EQ(expected[i].second, diagnostics.warnings[i].text);
  }

  EXPECT_FALSE(Load("a sqfs|hr|x 1m\nb raw 0\n"));
  ASSERT_EQ(1u, diagnostics.warnings.size());
  EXPECT_EQ(1u, diagnostics.warnings[0].physicalLine);
  EXPECT_EQ("\"x\" is neither a type nor a flag and is ignored: \"sqfs|hr|x\" is read as sqfs|hr",
            diagnostics.warnings[0].text);
  ClearErrorLog(log);
}

TEST_F(LayoutLoad, EmptyOrCommentOnlyLayoutHasNoPartitions) {
  // In the last text 0x1A comes before a valid line, which therefore must not load.
  for (const char* config : {"", "\n\n", "; only a comment\n  \t \n ; x\n;\n",
                             "\x1A"
                             "misc raw 1m\n"}) {
    SCOPED_TRACE(config);
    EXPECT_TRUE(Load(config));
    // A load that finds nothing still succeeds and replaces the 99 with 0.
    EXPECT_EQ(0u, table.count);
  }
  EXPECT_EQ(0u, log.count);
}

TEST_F(LayoutLoad, SixteenPartitionsFit) {
  EXPECT_TRUE(Load(ValidLines(16)));
  EXPECT_EQ(16u, table.count);
  EXPECT_STREQ("p15", table.entries[15].name);
}

// CR LF reads like LF however the file's reads split the pair, and 0x1A ends
// the text, in a line or between lines.
TEST_F(LayoutLoad, TextModeReading) {
  // The last line has no line end and must still load; the empty line must not add an entry.
  const std::string lf = "a raw 1m\nb ya 2m a.img\n\nc raw|asize allsize";
  std::string crlf;
  for (char ch : lf) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  // One byte per read parts every CR from its LF, while 4096 can take the whole text at once.
  for (uint32_t chunk : {1u, 2u, 3u, 7u, 4096u}) {
    // In the third text 0x1A ends the last line itself and hides the junk; in the fourth it stands
    // at the start of a new line.
    for (const std::string& config : {lf, crlf, crlf + "\x1A" + "junk\n", lf + "\r\n\x1A\r\n"}) {
      SCOPED_TRACE(::testing::Message() << "chunk " << chunk << " " << config.size());
      files.chunk = chunk;
      ASSERT_TRUE(Load(config));
      ASSERT_EQ(3u, table.count);
      EXPECT_STREQ("b", table.entries[1].name);
      // All 1000 bytes of a.img fit in the 2m partition. A CR kept on this line would become part
      // of the file's name.
      EXPECT_EQ(1000u, table.entries[1].dataLength);
      EXPECT_STREQ("c", table.entries[2].name);
    }
  }
  // What precedes 0x1A on its line still counts, so a loads and b does not.
  EXPECT_TRUE(
      Load("a raw 1m\x1A"
           "b raw 1m\n"));
  EXPECT_EQ(1u, table.count);
}

// A physical line longer than 255 characters is read in pieces of 255; the
// diagnostics name the physical line and the piece.
TEST_F(LayoutLoad, LongLinesArriveInPieces) {
  // The first 255 characters, ';' and 254 x, are one piece and vanish as a comment. The other 45
  // are read as a line of their own, so misc loads although it stands inside the comment.
  std::string comment300 = ";" + std::string(254, 'x') + "misc raw 1m" + std::string(34, ' ');
  ASSERT_EQ(300u, comment300.size());
  EXPECT_TRUE(Load(comment300 + "\n"));
  ASSERT_EQ(1u, table.count);
  EXPECT_STREQ("misc", table.entries[0].name);

  EXPECT_FALSE(Load("ok raw 1m\n;" + std::string(254, 'y') + "tail\n"));
  EXPECT_STREQ("CONFIG: params are missing", diagnostics.message);
  EXPECT_EQ(2u, diagnostics.physicalLine);
  EXPECT_EQ(2u, diagnostics.piece);
  EXPECT_EQ("tail", std::string(diagnostics.text, diagnostics.textLength));
  ClearErrorLog(log);

  // Exactly 255 characters and LF: the line, then an empty one, then line 2.
  std::string full255 = "a raw 1m" + std::string(247, ' ');
  ASSERT_EQ(255u, full255.size());
  EXPECT_FALSE(Load(full255 + "\nbad\n"));
  EXPECT_STREQ("CONFIG: params are missing", diagnostics.message);
  EXPECT_EQ(2u, diagnostics.physicalLine);
  EXPECT_EQ(1u, diagnostics.piece);
  EXPECT_EQ("bad", std::string(diagnostics.text, diagnostics.textLength));
  ClearErrorLog(log);
}

TEST_F(LayoutLoad, DiagnosticsNameThePhysicalLine) {
  files.chunk = 3;
  EXPECT_FALSE(Load("; head\r\nmisc raw 1m\r\n\r\nboot raw 1q\r\nnever raw 1m\r\n"));
  EXPECT_STREQ("CONFIG: bad data size format", diagnostics.message);
  EXPECT_EQ(4u, diagnostics.physicalLine);
  EXPECT_EQ(1u, diagnostics.piece);
  EXPECT_EQ("boot raw 1q", std::string(diagnostics.text, diagnostics.textLength));
  ClearErrorLog(log);
}

TEST_F(LayoutLoad, ConfigThatCannotBeOpenedOrRead) {
  files.configExists = false;
  EXPECT_FALSE(Load("misc raw 1m\n"));
  EXPECT_STREQ("CONFIG: can't open config file", diagnostics.message);
  EXPECT_EQ(0u, diagnostics.physicalLine);
  EXPECT_EQ(0, files.closes);
  ASSERT_EQ(1u, log.count);
  EXPECT_EQ("CONFIG: can't open config file", log.records[0].description);
  ClearErrorLog(log);

  // A read that fails part-way must not pass for the end of the layout.
  files.configExists = true;
  for (size_t failAt : {size_t{0}, size_t{5}, size_t{12}, size_t{13}}) {
    SCOPED_TRACE(failAt);
    files.opens = files.closes = 0;
    files.failReadsAt = failAt;
    files.chunk = 1;
    EXPECT_FALSE(Load("misc raw 1m\r\nboot raw 1m\n"));
    EXPECT_EQ(99u, table.count);
    EXPECT_EQ(1, files.closes);
    ASSERT_EQ(1u, log.count);
    EXPECT_EQ("CONFIG: can't read config file", log.records[0].description);
    ClearErrorLog(log);
  }
}

TEST(SizeSpec, ValuesAndRejections) {
  // An empty text or a bare letter is valid and gives 0; whether 0 is an allowed size is for the
  // loader to decide, which takes it only with asize. The letter may come first, so m1 equals 1m.
  // Leading zeros count toward the length limit, so 4095m passes with fewer of them and fails with
  // more. 4194304k is 2^22 * 2^10 = 2^32, one past the largest 32-bit value.
  struct Case {
    const char* text;
    bool valid;
    uint32_t value;
  } cases[] = {
      {"", true, 0},
      {"k", true, 0},
      {"16m", true, 16777216},
      {"2560b", true, 335544320},
      {"1k0", true, 10240},
      {"m1", true, 1048576},
      {"1B", true, 131072},
      {"4294967295", true, 0xFFFFFFFFu},
      {"4095m", true, 4095u << 20},
      {"4096m", false, 0},
      {"1kk", false, 0},
      {"1km", false, 0},
      {"1 k", false, 0},
      {"+1", false, 0},
      {"1.0", false, 0},
      {"9999999999999999", false, 0},
      {"00000000000004095m", false, 0},
      {"000000000004095m", true, 4095u << 20},
      {"4194303k", true, 4194303u << 10},
      {"4194304k", false, 0},
      {"32767b", true, 32767u << 17},
      {"32768b", false, 0},
      {"4294967296", false, 0},
      {"17592186044417m", false, 0},
      {"17592186044416m", false, 0},
      {"m17592186044417", false, 0},
      {"140737488355329b", false, 0},
      {"9999999999999999m", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // No case expects this starting value, so a valid text that gives 0 must really write it.
    // After a rejection the value is not looked at.
    uint32_t value = 12345;
    EXPECT_EQ(c.valid, ParseSizeSpec(c.text, static_cast<uint32_t>(strlen(c.text)), value));
    if (c.valid) {
      EXPECT_EQ(c.value, value);
    }
  }
}

}  // namespace
