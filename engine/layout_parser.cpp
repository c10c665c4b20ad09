#include "engine/layout_parser.h"

#include <cstring>

#include "engine/partition_keywords.h"
#include "engine/printable_text.h"

namespace {

// The installer's own messages, kept as they have always been shown.
const char MSG_CANT_OPEN[] = "CONFIG: can't open config file";
const char MSG_CANT_READ[] = "CONFIG: can't read config file";
const char MSG_PARAMS_MISSING[] = "CONFIG: params are missing";
const char MSG_NAME_TOO_LONG[] = "CONFIG: too long partition name";
const char MSG_FILE_NOT_EXIST[] = "CONFIG: file not exist";
const char MSG_BAD_SIZE[] = "CONFIG: bad data size format";
const char MSG_WRONG_SYMBOL[] = "CONFIG: wrong symbol during size parse";
const char MSG_DATA_FILE_MISSING[] = "CONFIG: data file is missing";
const char MSG_TOO_BIG[] = "CONFIG: too big partition size";
const char MSG_TOO_MANY[] = "CONFIG: maximum is 16 partitions";

constexpr uint32_t SIZE_LIMIT = 0x1C000000;  // 448 MiB; larger needs "asize"
constexpr uint32_t SIZE_SPEC_MAX_DIGITS = 16;

// Records the message at the calling test and ends the line's check with it.
#define REJECT_LINE(log, message) \
  do {                            \
    LOG_FAILURE(log, message);    \
    return message;               \
  } while (0)

// The same with the words of what failed, kept in cause too.
#define REJECT_LINE_BECAUSE(log, message, cause, why) \
  do {                                                \
    (cause) = (why);                                  \
    LOG_FAILURE_BECAUSE(log, message, cause);         \
    return message;                                   \
  } while (0)

struct Span {
  const char* text;
  uint32_t length;
};

// A data file path as flash.cfg gave it, for people.
std::string PrintablePathText(const Utf16* path) {
  std::string narrow;
  for (; *path != 0; ++path) narrow.push_back(static_cast<char>(*path));
  return PrintableText(narrow.data(), narrow.size());
}

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// keyword is lower case; only A to Z are folded.
bool IsKeyword(const char* text, uint32_t length, const char* keyword) {
  uint32_t i = 0;
  for (; i < length && keyword[i] != 0; ++i) {
    if (FoldAscii(text[i]) != keyword[i]) return false;
  }
  return i == length && keyword[i] == 0;
}

bool IsSizeWhiteSpace(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u == 0x20 || (u >= 0x09 && u <= 0x0D) || u == 0xA0;
}

// flash.cfg read as text: CR LF becomes LF, a byte 0x1A ends the file, and each
// read takes at most one piece of LAYOUT_LINE_CHARACTERS characters.
class ConfigReader {
 public:
  enum class Result { LINE, END, FAILED };

  explicit ConfigReader(LayoutFiles& files) : files_(files) {}

  Result ReadLine(char* line, uint32_t& length) {
    if (lineEnded_) {
      ++physicalLine_;
      piece_ = 1;
    } else {
      ++piece_;
    }
    length = 0;
    int c = 0;
    while (length < LAYOUT_LINE_CHARACTERS && (c = NextCharacter()) >= 0) {
      line[length++] = static_cast<char>(c);
      if (c == '\n') break;
    }
    if (c == READ_FAILED) return Result::FAILED;
    lineEnded_ = length > 0 && line[length - 1] == '\n';
    return length == 0 ? Result::END : Result::LINE;
  }

  uint32_t PhysicalLine() const { return physicalLine_; }
  uint32_t Piece() const { return piece_; }

 private:
  static constexpr int END_OF_TEXT = -1;
  static constexpr int READ_FAILED = -2;

  // The next raw byte, or END_OF_TEXT / READ_FAILED; consume false only peeks.
  int RawByte(bool consume) {
    if (position_ == filled_) {
      if (rawEnd_ != 0) return rawEnd_;
      int32_t got = files_.ReadConfig(buffer_, sizeof buffer_);
      if (got <= 0 || static_cast<uint32_t>(got) > sizeof buffer_) {
        rawEnd_ = got == 0 ? END_OF_TEXT : READ_FAILED;
        return rawEnd_;
      }
      position_ = 0;
      filled_ = static_cast<uint32_t>(got);
    }
    return consume ? buffer_[position_++] : buffer_[position_];
  }

  int NextCharacter() {
    if (textEnd_ != 0) return textEnd_;
    int c = RawByte(true);
    if (c == 0x1A) c = END_OF_TEXT;
    // The pair CR LF may straddle two reads of the file.
    if (c == '\r') {
      int next = RawByte(false);
      if (next == '\n') return RawByte(true);
      if (next == READ_FAILED) c = READ_FAILED;
    }
    if (c < 0) textEnd_ = c;
    return c;
  }

  LayoutFiles& files_;
  uint8_t buffer_[4096];
  uint32_t position_ = 0;
  uint32_t filled_ = 0;
  int rawEnd_ = 0;   // once the file has ended or failed: END_OF_TEXT or READ_FAILED
  int textEnd_ = 0;  // the same for the text, which a byte 0x1A also ends
  bool lineEnded_ = true;
  uint32_t physicalLine_ = 0;
  uint32_t piece_ = 0;
};

// Up to four tokens separated by runs of spaces and tabs; the rest is ignored.
uint32_t SplitTokens(const char* content, uint32_t length, Span* tokens) {
  uint32_t count = 0;
  uint32_t i = 0;
  while (count < 4) {
    while (i < length && (content[i] == ' ' || content[i] == '\t')) ++i;
    if (i == length) break;
    uint32_t start = i;
    while (i < length && content[i] != ' ' && content[i] != '\t') ++i;
    tokens[count++] = Span{content + start, i - start};
  }
  return count;
}

// Sizes are judged in 64 bits so that nothing wraps around silently.
bool ParseSizeSpecWide(const char* text, uint32_t length, uint64_t& value) {
  uint64_t digits = 0;
  uint32_t digitCount = 0;
  uint64_t multiplier = 1;
  bool unitSeen = false;
  for (uint32_t i = 0; i < length; ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      if (++digitCount > SIZE_SPEC_MAX_DIGITS) return false;
      digits = digits * 10 + static_cast<uint64_t>(c - '0');
      continue;
    }
    uint64_t unit = 0;
    switch (FoldAscii(c)) {
      case 'k':
        unit = 1024;
        break;
      case 'm':
        unit = 1048576;
        break;
      case 'b':
        unit = 131072;
        break;
      default:
        return false;
    }
    if (unitSeen) return false;
    unitSeen = true;
    multiplier = unit;
  }
  // 16 digits times 2^20 may pass 2^64; digits beyond 32 bits never make a
  // valid size, and below that the product stays under 2^52.
  if (digits > UINT32_MAX) return false;
  value = digits * multiplier;
  return value <= UINT32_MAX;
}

// The checks and the store of one line; the rejected line's message, or null.
// cause receives the system's words where a file was the reason.
const char* AcceptLine(LayoutFiles& files, ErrorLog& log, const char* line, uint32_t length,
                       PartitionTable& table, uint32_t& count, std::string& cause) {
  const char* nul = static_cast<const char*>(memchr(line, 0, length));
  if (nul != nullptr) length = static_cast<uint32_t>(nul - line);
  if (length > 0 && line[length - 1] == '\n') --length;
  for (uint32_t i = length; i > 0; --i) {
    if (line[i - 1] == ';') {
      length = i - 1;
      break;
    }
  }

  Span tokens[4];
  uint32_t tokenCount = SplitTokens(line, length, tokens);
  if (tokenCount == 0) return nullptr;
  if (tokenCount < 3) REJECT_LINE(log, MSG_PARAMS_MISSING);
  const Span& name = tokens[0];
  const Span& typeAndFlags = tokens[1];
  const Span& sizeField = tokens[2];
  if (name.length >= PARTITION_NAME_SIZE) REJECT_LINE(log, MSG_NAME_TOO_LONG);

  // A token lies within one piece of at most 255 characters, so it always fits.
  Utf16 dataFile[DATA_FILE_PATH_UNITS] = {};
  uint64_t fileSize = 0;
  bool hasDataFile = tokenCount >= 4;
  if (hasDataFile) {
    static_assert(LAYOUT_LINE_CHARACTERS < DATA_FILE_PATH_UNITS, "a path token fits the field");
    for (uint32_t i = 0; i < tokens[3].length; ++i) {
      dataFile[i] = static_cast<unsigned char>(tokens[3].text[i]);
    }
    if (!files.MeasureDataFile(dataFile, fileSize)) {
      REJECT_LINE_BECAUSE(log, MSG_FILE_NOT_EXIST, cause, files.ProblemText());
    }
  }

  uint64_t dataLength = fileSize;
  uint64_t size = 0;
  if (IsKeyword(sizeField.text, sizeField.length, "allsize")) {
    dataLength = 0;
  } else if (sizeField.length >= 8 && IsKeyword(sizeField.text, 8, "filesize")) {
    uint32_t i = 8;
    while (i < sizeField.length && IsSizeWhiteSpace(sizeField.text[i])) ++i;
    uint64_t extra = 0;
    if (i < sizeField.length) {
      if (sizeField.text[i] != '+') REJECT_LINE(log, MSG_WRONG_SYMBOL);
      ++i;
      while (i < sizeField.length && IsSizeWhiteSpace(sizeField.text[i])) ++i;
      if (!ParseSizeSpecWide(sizeField.text + i, sizeField.length - i, extra)) {
        REJECT_LINE(log, MSG_BAD_SIZE);
      }
    }
    // Saturates: any sum past 32 bits is rejected below, whatever its value.
    size = dataLength > UINT64_MAX - extra ? UINT64_MAX : dataLength + extra;
  } else {
    if (!ParseSizeSpecWide(sizeField.text, sizeField.length, size)) REJECT_LINE(log, MSG_BAD_SIZE);
    if (size < dataLength) dataLength = size;
  }

  PartitionType type;
  PartitionFlags flags;
  ParseTypeAndFlags(typeAndFlags.text, typeAndFlags.length, type, flags);

  if (hasDataFile) {
    const DataPathKind kind = files.QueryDataPath(dataFile);
    if (kind != DataPathKind::FILE) {
      REJECT_LINE_BECAUSE(log, MSG_DATA_FILE_MISSING, cause,
                          PrintablePathText(dataFile) +
                              (kind == DataPathKind::DIRECTORY ? " is a folder" : " is missing"));
    }
  }

  // The data length never exceeds the size, so a size that fits in 32 bits
  // also bounds the bytes to send, a data file of 4 GiB or more included.
  if (size > UINT32_MAX) REJECT_LINE(log, MSG_TOO_BIG);
  if ((size == 0 || size >= SIZE_LIMIT) && (flags & PARTITION_FLAG_ASIZE) == 0) {
    REJECT_LINE(log, MSG_TOO_BIG);
  }
  if (count >= MAX_PARTITIONS) REJECT_LINE(log, MSG_TOO_MANY);

  PartitionEntry& entry = table.entries[count];
  memset(entry.name, 0, sizeof entry.name);
  memcpy(entry.name, name.text, name.length);
  entry.size = static_cast<uint32_t>(size);
  entry.flags = flags;
  entry.type = type;
  entry.dataLength = static_cast<uint32_t>(dataLength);
  memcpy(entry.dataFile, dataFile, sizeof entry.dataFile);
  ++count;
  return nullptr;
}

void Report(LayoutDiagnostics* diagnostics, const char* message, const ConfigReader* reader,
            const char* line, uint32_t length, const std::string& cause) {
  if (diagnostics == nullptr) return;
  diagnostics->message = message;
  diagnostics->cause = cause;
  diagnostics->physicalLine = reader != nullptr ? reader->PhysicalLine() : 0;
  diagnostics->piece = reader != nullptr ? reader->Piece() : 0;
  if (length > 0 && line[length - 1] == '\n') --length;
  memcpy(diagnostics->text, line, length);
  diagnostics->text[length] = 0;
  diagnostics->textLength = length;
}

}  // namespace

bool ParseSizeSpec(const char* text, uint32_t length, uint32_t& value) {
  uint64_t wide = 0;
  if (!ParseSizeSpecWide(text, length, wide)) return false;
  value = static_cast<uint32_t>(wide);
  return true;
}

void ParseTypeAndFlags(const char* token, uint32_t length, PartitionType& type,
                       PartitionFlags& flags) {
  type = PARTITION_TYPE_RAW;
  flags = PARTITION_FLAG_ALWAYS;
  uint32_t start = 0;
  while (start <= length) {
    uint32_t end = start;
    while (end < length && token[end] != '|') ++end;
    const char* piece = token + start;
    uint32_t pieceLength = end - start;
    for (const PartitionKeyword& k : PARTITION_TYPE_KEYWORDS) {
      if (IsKeyword(piece, pieceLength, k.text)) type = k.value;
    }
    for (const PartitionKeyword& k : PARTITION_FLAG_KEYWORDS) {
      if (IsKeyword(piece, pieceLength, k.text)) flags |= k.value;
    }
    start = end + 1;
  }
}

bool LoadPartitionLayoutFrom(LayoutFiles& files, PartitionTable& table, ErrorLog& log,
                             LayoutDiagnostics* diagnostics) {
  if (!files.OpenConfig()) {
    const std::string cause = files.ProblemText();
    LOG_FAILURE_BECAUSE(log, MSG_CANT_OPEN, cause);
    Report(diagnostics, MSG_CANT_OPEN, nullptr, "", 0, cause);
    return false;
  }
  ConfigReader reader(files);
  char line[LAYOUT_LINE_CHARACTERS];
  uint32_t count = 0;
  for (;;) {
    uint32_t length = 0;
    ConfigReader::Result result = reader.ReadLine(line, length);
    if (result == ConfigReader::Result::END) break;
    const char* message = nullptr;
    std::string cause;
    if (result == ConfigReader::Result::FAILED) {
      // A layout cut short by a failed read must not pass for the whole one.
      cause = files.ProblemText();
      LOG_FAILURE_BECAUSE(log, MSG_CANT_READ, cause);
      message = MSG_CANT_READ;
    } else {
      message = AcceptLine(files, log, line, length, table, count, cause);
    }
    if (message != nullptr) {
      files.CloseConfig();
      Report(diagnostics, message, &reader, line, length, cause);
      return false;
    }
  }
  files.CloseConfig();
  table.count = count;
  Report(diagnostics, nullptr, &reader, "", 0, std::string());
  return true;
}
