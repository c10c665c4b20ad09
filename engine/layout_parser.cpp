#include "engine/layout_parser.h"

#include <cstring>

#include "engine/layout_report.h"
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

const uint8_t BYTE_ORDER_MARK[] = {0xEF, 0xBB, 0xBF};

// flash.cfg read as text: a UTF-8 byte-order mark before the first line is
// skipped, CR LF becomes LF, a byte 0x1A ends the file, and each read takes at
// most one piece of LAYOUT_LINE_CHARACTERS characters.
class ConfigReader {
 public:
  enum class Result { LINE, END, FAILED };

  explicit ConfigReader(LayoutFiles& files) : files_(files) {}

  Result ReadLine(char* line, uint32_t& length) {
    if (physicalLine_ == 0) SkipByteOrderMark();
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
  bool SkippedByteOrderMark() const { return skippedMark_; }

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

  // The mark's three bytes may come in several reads of the file.
  void SkipByteOrderMark() {
    while (filled_ < sizeof BYTE_ORDER_MARK && rawEnd_ == 0) {
      int32_t got = files_.ReadConfig(buffer_ + filled_, sizeof buffer_ - filled_);
      if (got <= 0 || static_cast<uint32_t>(got) > sizeof buffer_ - filled_) {
        rawEnd_ = got == 0 ? END_OF_TEXT : READ_FAILED;
        break;
      }
      filled_ += static_cast<uint32_t>(got);
    }
    skippedMark_ = filled_ >= sizeof BYTE_ORDER_MARK &&
                   memcmp(buffer_, BYTE_ORDER_MARK, sizeof BYTE_ORDER_MARK) == 0;
    if (skippedMark_) position_ = sizeof BYTE_ORDER_MARK;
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
  bool skippedMark_ = false;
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

// Sizes are judged in 64 bits so that nothing wraps around silently. A
// well-formed spec that says more than 32 bits hold fails with tooBig set.
bool ParseSizeSpecWide(const char* text, uint32_t length, uint64_t& value, bool& tooBig) {
  tooBig = false;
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
  if (digits > UINT32_MAX) {
    tooBig = true;
    return false;
  }
  value = digits * multiplier;
  tooBig = value > UINT32_MAX;
  return !tooBig;
}

std::string SizeBeyond32BitsWords(const std::string& what) {
  return what + " is more than 32 bits hold: 4294967295 bytes at most";
}

// The field as the loader read it: the type's word and the flags'.
std::string ReadAsText(PartitionType type, PartitionFlags flags) {
  std::string text = PartitionTypeKeyword(type);
  const std::string flagWords = FlagKeywordsText(flags);
  return flagWords == "-" ? text : text + "|" + flagWords;
}

bool HasNonAsciiByte(const Span& token) {
  for (uint32_t i = 0; i < token.length; ++i) {
    if (static_cast<unsigned char>(token.text[i]) >= 0x80) return true;
  }
  return false;
}

// The checks and the store of one line; the rejected line's message, or null.
// cause receives the system's words where a file was the reason. warnings,
// when given, receives what the line holds that is taken but likely not meant.
const char* AcceptLine(LayoutFiles& files, ErrorLog& log, const char* line, uint32_t length,
                       PartitionTable& table, uint32_t& count, std::string& cause,
                       std::vector<std::string>* warnings) {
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
  const std::string nameText = PrintableText(name.text, name.length);

  // A token lies within one piece of at most 255 characters, so it always fits.
  Utf16 dataFile[DATA_FILE_PATH_UNITS] = {};
  uint64_t fileSize = 0;
  bool hasDataFile = tokenCount >= 4;
  // What the path names, asked once for the whole line.
  DataPathKind kind = DataPathKind::FILE;
  if (hasDataFile) {
    static_assert(LAYOUT_LINE_CHARACTERS < DATA_FILE_PATH_UNITS, "a path token fits the field");
    for (uint32_t i = 0; i < tokens[3].length; ++i) {
      dataFile[i] = static_cast<unsigned char>(tokens[3].text[i]);
    }
    const std::string pathText = PrintablePath(dataFile);
    if (warnings != nullptr && HasNonAsciiByte(tokens[3])) {
      warnings->push_back("data file name " + pathText +
                          " holds bytes beyond ASCII: the installer takes each byte as the "
                          "character of its value (Latin-1), so a name written in UTF-8 or "
                          "another code page is not found on Windows");
    }
    // A pipe or a device would be read as nothing, or never end: it is
    // refused before anything opens it.
    kind = files.QueryDataPath(dataFile);
    const char* special = SpecialDataPathProblem(kind);
    if (special != nullptr) {
      REJECT_LINE_BECAUSE(log, MSG_FILE_NOT_EXIST, cause,
                          nameText + ": " + pathText + " " + special);
    }
    if (!files.MeasureDataFile(dataFile, fileSize)) {
      std::string problem = files.ProblemText();
      // The installer's message says the file is not there; it may only be
      // unreadable, or hold what cannot be flashed.
      if (!files.ContentRefused() && kind == DataPathKind::FILE) {
        problem += (problem.empty() ? "" : "; ") + pathText + " is there but cannot be opened";
      }
      REJECT_LINE_BECAUSE(log, MSG_FILE_NOT_EXIST, cause, problem);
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
      bool tooBig = false;
      if (!ParseSizeSpecWide(sizeField.text + i, sizeField.length - i, extra, tooBig)) {
        if (!tooBig) REJECT_LINE(log, MSG_BAD_SIZE);
        REJECT_LINE_BECAUSE(
            log, MSG_BAD_SIZE, cause,
            SizeBeyond32BitsWords(PrintableText(sizeField.text + i, sizeField.length - i)));
      }
    }
    // Saturates: any sum past 32 bits is rejected below, whatever its value.
    size = dataLength > UINT64_MAX - extra ? UINT64_MAX : dataLength + extra;
  } else {
    bool tooBig = false;
    if (!ParseSizeSpecWide(sizeField.text, sizeField.length, size, tooBig)) {
      if (!tooBig) REJECT_LINE(log, MSG_BAD_SIZE);
      REJECT_LINE_BECAUSE(log, MSG_BAD_SIZE, cause,
                          SizeBeyond32BitsWords(PrintableText(sizeField.text, sizeField.length)));
    }
    if (size < dataLength) dataLength = size;
  }

  PartitionType type;
  PartitionFlags flags;
  std::vector<std::string> ignored;
  ParseTypeAndFlags(typeAndFlags.text, typeAndFlags.length, type, flags,
                    warnings != nullptr ? &ignored : nullptr);
  if (warnings != nullptr) {
    const std::string field = PrintableText(typeAndFlags.text, typeAndFlags.length);
    for (const std::string& word : ignored) {
      warnings->push_back("\"" + PrintableText(word.data(), word.size()) +
                          "\" is neither a type nor a flag and is ignored: \"" + field +
                          "\" is read as " + ReadAsText(type, flags));
    }
  }

  if (hasDataFile && kind != DataPathKind::FILE) {
    REJECT_LINE_BECAUSE(log, MSG_DATA_FILE_MISSING, cause,
                        PrintablePath(dataFile) +
                            (kind == DataPathKind::DIRECTORY ? " is a folder" : " is missing"));
  }

  // The data length never exceeds the size, so a size that fits in 32 bits
  // also bounds the bytes to send, a data file of 4 GiB or more included.
  if (size > UINT32_MAX) {
    REJECT_LINE_BECAUSE(log, MSG_TOO_BIG, cause,
                        SizeBeyond32BitsWords("the size " + std::to_string(size)));
  }
  if (size == 0 && (flags & PARTITION_FLAG_ASIZE) == 0) {
    REJECT_LINE_BECAUSE(log, MSG_TOO_BIG, cause, "a size of 0 needs the asize flag");
  }
  if (size >= SIZE_LIMIT && (flags & PARTITION_FLAG_ASIZE) == 0) {
    REJECT_LINE_BECAUSE(log, MSG_TOO_BIG, cause, "a size of 448 MiB or more needs the asize flag");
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
  bool tooBig = false;
  if (!ParseSizeSpecWide(text, length, wide, tooBig)) return false;
  value = static_cast<uint32_t>(wide);
  return true;
}

void ParseTypeAndFlags(const char* token, uint32_t length, PartitionType& type,
                       PartitionFlags& flags, std::vector<std::string>* ignored) {
  type = PARTITION_TYPE_RAW;
  flags = PARTITION_FLAG_ALWAYS;
  uint32_t start = 0;
  while (start <= length) {
    uint32_t end = start;
    while (end < length && token[end] != '|') ++end;
    const char* piece = token + start;
    uint32_t pieceLength = end - start;
    bool known = false;
    for (const PartitionKeyword& k : PARTITION_TYPE_KEYWORDS) {
      if (IsKeyword(piece, pieceLength, k.text)) {
        type = k.value;
        known = true;
      }
    }
    for (const PartitionKeyword& k : PARTITION_FLAG_KEYWORDS) {
      if (IsKeyword(piece, pieceLength, k.text)) {
        flags |= k.value;
        known = true;
      }
    }
    if (!known && pieceLength > 0 && ignored != nullptr) ignored->emplace_back(piece, pieceLength);
    start = end + 1;
  }
}

bool LoadPartitionLayoutFrom(LayoutFiles& files, PartitionTable& table, ErrorLog& log,
                             LayoutDiagnostics* diagnostics) {
  if (diagnostics != nullptr) diagnostics->warnings.clear();
  if (!files.OpenConfig()) {
    const std::string cause = files.ProblemText();
    LOG_FAILURE_BECAUSE(log, MSG_CANT_OPEN, cause);
    Report(diagnostics, MSG_CANT_OPEN, nullptr, "", 0, cause);
    return false;
  }
  ConfigReader reader(files);
  char line[LAYOUT_LINE_CHARACTERS];
  uint32_t count = 0;
  std::vector<std::string> lineWarnings;
  for (;;) {
    uint32_t length = 0;
    ConfigReader::Result result = reader.ReadLine(line, length);
    if (reader.PhysicalLine() == 1 && reader.Piece() == 1 && reader.SkippedByteOrderMark() &&
        diagnostics != nullptr) {
      diagnostics->warnings.push_back(
          {1, "flash.cfg starts with a UTF-8 byte-order mark, which is skipped"});
    }
    if (result == ConfigReader::Result::END) break;
    const char* message = nullptr;
    std::string cause;
    if (result == ConfigReader::Result::FAILED) {
      // A layout cut short by a failed read must not pass for the whole one.
      cause = files.ProblemText();
      LOG_FAILURE_BECAUSE(log, MSG_CANT_READ, cause);
      message = MSG_CANT_READ;
    } else {
      lineWarnings.clear();
      message = AcceptLine(files, log, line, length, table, count, cause,
                           diagnostics != nullptr ? &lineWarnings : nullptr);
      for (std::string& warning : lineWarnings) {
        diagnostics->warnings.push_back({reader.PhysicalLine(), std::move(warning)});
      }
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
