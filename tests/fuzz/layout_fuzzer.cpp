// Feeds arbitrary flash.cfg bytes, read in arbitrary pieces, with data paths
// that exist, are missing, are directories or have chosen sizes, to the
// layout loader, and checks what it promises about every outcome.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/checksum.h"
#include "engine/error_log.h"
#include "engine/layout_block.h"
#include "engine/layout_parser.h"
#include "tests/fuzz/size_oracle.h"

namespace {

// Input: a fixed header that sets up the files, then the bytes of flash.cfg.
//   0       read size: 0 means 4096, else 1 to 255 bytes per read
//   1       bit 0: flash.cfg cannot be opened; bit 1: reads fail at offset
//   2       that offset, in units of 8 bytes
//   3..38   four path outcomes of 9 bytes: kind, then a little-endian size
constexpr size_t OUTCOMES = 4;
constexpr size_t HEADER = 3 + OUTCOMES * 9;

struct PathOutcome {
  bool openable;
  DataPathKind kind;
  uint64_t size;
};

class FuzzedFiles final : public LayoutFiles {
 public:
  FuzzedFiles(const uint8_t* data, size_t size) {
    chunk_ = data[0] == 0 ? 4096 : data[0];
    cannotOpen_ = (data[1] & 1) != 0;
    failAt_ = (data[1] & 2) ? data[2] * size_t{8} : SIZE_MAX;
    for (size_t i = 0; i < OUTCOMES; ++i) {
      const uint8_t* record = data + 3 + i * 9;
      static const PathOutcome KINDS[] = {
          {false, DataPathKind::MISSING, 0},    {false, DataPathKind::DIRECTORY, 0},
          {true, DataPathKind::FILE, 0},        {false, DataPathKind::FILE, 0},
          {true, DataPathKind::MISSING, 0},     {true, DataPathKind::DIRECTORY, 0},
          {false, DataPathKind::NAMED_PIPE, 0}, {true, DataPathKind::CHARACTER_DEVICE, 0},
      };
      outcomes_[i] = KINDS[record[0] % (sizeof KINDS / sizeof KINDS[0])];
      uint64_t fileSize = 0;
      for (int b = 7; b >= 0; --b) fileSize = fileSize << 8 | record[1 + b];
      outcomes_[i].size = fileSize;
    }
    config_ = data + HEADER;
    configSize_ = size - HEADER;
  }

  bool OpenConfig() override {
    if (cannotOpen_ || open_) return false;
    open_ = true;
    ++opens;
    return true;
  }
  int32_t ReadConfig(uint8_t* buffer, uint32_t capacity) override {
    if (!open_) abort();
    if (offset_ >= failAt_) return -1;
    size_t n = configSize_ - offset_;
    if (n > capacity) n = capacity;
    if (n > chunk_) n = chunk_;
    if (offset_ + n > failAt_) n = failAt_ - offset_;
    memcpy(buffer, config_ + offset_, n);
    offset_ += n;
    return static_cast<int32_t>(n);
  }
  void CloseConfig() override {
    if (!open_) abort();
    open_ = false;
    ++closes;
  }
  bool MeasureDataFile(const Utf16* path, uint64_t& size) override {
    const PathOutcome& outcome = Outcome(path);
    if (outcome.openable) size = outcome.size;
    return outcome.openable;
  }
  DataPathKind QueryDataPath(const Utf16* path) override { return Outcome(path).kind; }

  uint64_t SizeOf(const std::string& path) {
    std::u16string wide;
    for (unsigned char c : path) wide.push_back(c);
    return Outcome(wide.c_str()).size;
  }

  const uint8_t* config() const { return config_; }
  size_t configSize() const { return configSize_; }

  int opens = 0;
  int closes = 0;

 private:
  // Paths are NUL-terminated and come from one line of at most 255 characters.
  const PathOutcome& Outcome(const Utf16* path) {
    uint32_t sum = 0;
    uint32_t length = 0;
    for (; path[length] != 0; ++length) sum += path[length];
    if (length == 0 || length >= LAYOUT_LINE_CHARACTERS) abort();
    return outcomes_[sum % OUTCOMES];
  }

  PathOutcome outcomes_[OUTCOMES];
  const uint8_t* config_;
  size_t configSize_;
  size_t offset_ = 0;
  size_t chunk_;
  size_t failAt_;
  bool cannotOpen_;
  bool open_ = false;
};

const char* const MESSAGES[] = {
    "CONFIG: can't open config file",
    "CONFIG: can't read config file",
    "CONFIG: params are missing",
    "CONFIG: too long partition name",
    "CONFIG: file not exist",
    "CONFIG: bad data size format",
    "CONFIG: wrong symbol during size parse",
    "CONFIG: data file is missing",
    "CONFIG: too big partition size",
    "CONFIG: maximum is 16 partitions",
};

bool KnownMessage(const char* text) {
  for (const char* message : MESSAGES) {
    if (strcmp(message, text) == 0) return true;
  }
  return false;
}

void Check(bool condition) {
  if (!condition) abort();
}

void CheckEntry(const PartitionEntry& e) {
  size_t nameLength = strnlen(e.name, PARTITION_NAME_SIZE);
  Check(nameLength >= 1 && nameLength < PARTITION_NAME_SIZE);
  for (size_t i = nameLength; i < PARTITION_NAME_SIZE; ++i) Check(e.name[i] == 0);
  Check(e.dataLength <= e.size);
  if ((e.flags & PARTITION_FLAG_ASIZE) == 0) Check(e.size != 0 && e.size < 0x1C000000u);
  Check((e.flags & 0x03) == PARTITION_FLAG_ALWAYS);
  uint32_t pathLength = 0;
  while (pathLength < DATA_FILE_PATH_UNITS && e.dataFile[pathLength] != 0) ++pathLength;
  Check(pathLength < DATA_FILE_PATH_UNITS);
  for (uint32_t i = pathLength; i < DATA_FILE_PATH_UNITS; ++i) Check(e.dataFile[i] == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < HEADER) return -1;
  FuzzedFiles files(data, size);
  PartitionTable table;
  memset(&table, 0xA5, sizeof table);
  table.count = 1234;
  // Every plain field filled with a pattern, so that one the loader leaves
  // unwritten shows; the cause is a string and cannot be filled so.
  LayoutDiagnostics diagnostics;
  memset(&diagnostics.message, 0x5A, sizeof diagnostics.message);
  memset(&diagnostics.physicalLine, 0x5A, sizeof diagnostics.physicalLine);
  memset(&diagnostics.piece, 0x5A, sizeof diagnostics.piece);
  memset(diagnostics.text, 0x5A, sizeof diagnostics.text);
  memset(&diagnostics.textLength, 0x5A, sizeof diagnostics.textLength);

  ErrorLog log{};
  bool loaded = LoadPartitionLayoutFrom(files, table, log, &diagnostics);

  Check(files.opens == files.closes);
  if (loaded) {
    Check(log.count == 0 && diagnostics.message == nullptr);
    Check(table.count <= MAX_PARTITIONS);
    for (uint32_t i = 0; i < table.count; ++i) CheckEntry(table.entries[i]);
    // Every partition's size and data length as the line's text gives them.
    const std::vector<ExpectedEntry> expected =
        ExpectedEntries(files.config(), files.configSize(),
                        [&](const std::string& path) { return files.SizeOf(path); });
    Check(expected.size() == table.count);
    for (uint32_t i = 0; i < table.count; ++i) {
      Check(expected[i].valid);
      Check(expected[i].size == table.entries[i].size);
      Check(expected[i].dataLength == table.entries[i].dataLength);
    }
    LayoutBlock block;
    BuildLayoutBlock(table, block);
    uint32_t checksum = Checksum32Bytewise(block.slots, sizeof block.slots);
    Check(memcmp(&checksum, block.checksum, 4) == 0);
  } else {
    Check(table.count == 1234);
    Check(log.count == 1);
    const ErrorRecord& record = log.records[0];
    Check(KnownMessage(record.description.c_str()));
    Check(strcmp(record.description.c_str(), diagnostics.message) == 0);
    Check(record.sourceFile == "engine/layout_parser.cpp");
    Check(diagnostics.textLength <= LAYOUT_LINE_CHARACTERS);
    Check(diagnostics.text[diagnostics.textLength] == 0);
    Check(diagnostics.physicalLine == 0 || diagnostics.piece >= 1);
    Utf16 report[256];
    FormatErrorReport(log, report, 256);
    Check(log.count == 1);
    ClearErrorLog(log);
  }
  return 0;
}
