#include "tests/fuzz/size_oracle.h"

namespace {

constexpr size_t PIECE_CHARACTERS = 255;
constexpr uint64_t LIMIT = 0xFFFFFFFFull;
// Any value above LIMIT stands for all of them; digits stop growing here.
constexpr uint64_t PAST_LIMIT = LIMIT + 1;

// The text as the loader reads it: CR LF as LF, ended by 0x1A, cut into pieces
// of at most 255 characters that end after an LF.
std::vector<std::string> Pieces(const uint8_t* config, size_t size) {
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    if (config[i] == 0x1A) break;
    // A CR without an LF after it stays in the text, and Tokens does not split on it.
    if (config[i] == '\r' && i + 1 < size && config[i + 1] == '\n') continue;
    text.push_back(static_cast<char>(config[i]));
  }
  std::vector<std::string> pieces;
  std::string piece;
  for (char c : text) {
    piece.push_back(c);
    // A line of 300 characters plus its LF gives pieces of 255 and 46, each read as a line of its
    // own.
    if (c == '\n' || piece.size() == PIECE_CHARACTERS) {
      pieces.push_back(piece);
      piece.clear();
    }
  }
  if (!piece.empty()) pieces.push_back(piece);
  return pieces;
}

// The comment starts at the last semicolon, not the first: "a;b;c" keeps "a;b". Whatever follows
// the fourth token is dropped.
std::vector<std::string> Tokens(std::string line) {
  line = line.substr(0, line.find('\0'));
  if (!line.empty() && line.back() == '\n') line.pop_back();
  const size_t comment = line.rfind(';');
  if (comment != std::string::npos) line.resize(comment);
  std::vector<std::string> tokens;
  size_t i = 0;
  while (tokens.size() < 4) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) break;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    tokens.push_back(line.substr(start, i - start));
  }
  return tokens;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameWord(const std::string& text, const char* word) {
  size_t i = 0;
  for (; i < text.size() && word[i] != 0; ++i) {
    if (Lower(text[i]) != word[i]) return false;
  }
  return i == text.size() && word[i] == 0;
}

// The exact value, saturated at PAST_LIMIT; false for a text of no valid form.
bool SpecValue(const std::string& text, uint64_t& value) {
  uint64_t digits = 0;
  size_t digitCount = 0;
  uint64_t unit = 1;
  bool unitSeen = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      // Leading zeros count towards the 16 digits too.
      if (++digitCount > 16) return false;
      if (digits < PAST_LIMIT) digits = digits * 10 + static_cast<uint64_t>(c - '0');
      if (digits > PAST_LIMIT) digits = PAST_LIMIT;
      continue;
    }
    const char lower = Lower(c);
    // Digits may still follow the unit and extend the number: "1k5" is 15 * 1024 = 15360. A text
    // without digits has the value 0.
    if (unitSeen || (lower != 'k' && lower != 'm' && lower != 'b')) return false;
    unitSeen = true;
    unit = lower == 'k' ? 1024 : lower == 'm' ? 1048576 : 131072;
  }
  // digits <= 2^32 and unit <= 2^20: the product stays far below 2^64.
  value = digits * unit;
  if (value > PAST_LIMIT) value = PAST_LIMIT;
  return true;
}

bool SizeWhiteSpace(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u == 0x20 || (u >= 0x09 && u <= 0x0D) || u == 0xA0;
}

ExpectedEntry Expect(const std::vector<std::string>& tokens, const DataFileSize& fileSize) {
  const ExpectedEntry invalid{false, 0, 0};
  if (tokens.size() < 3) return invalid;
  const std::string& field = tokens[2];
  const bool hasFile = tokens.size() == 4;
  const uint64_t length = hasFile ? fileSize(tokens[3]) : 0;

  uint64_t size = 0;
  uint64_t dataLength = length;
  // The size stays 0 here, and no data is expected even when a file is named.
  if (SameWord(field, "allsize")) {
    dataLength = 0;
  } else if (field.size() >= 8 && SameWord(field.substr(0, 8), "filesize")) {
    size_t i = 8;
    while (i < field.size() && SizeWhiteSpace(field[i])) ++i;
    uint64_t extra = 0;
    if (i < field.size()) {
      if (field[i] != '+') return invalid;
      ++i;
      while (i < field.size() && SizeWhiteSpace(field[i])) ++i;
      if (!SpecValue(field.substr(i), extra) || extra > LIMIT) return invalid;
    }
    // Both terms are at most LIMIT, so the sum cannot wrap. A 3000-byte file with "filesize+1k"
    // gives size 4024 and data length 3000.
    size = length > LIMIT ? PAST_LIMIT : length + extra;
  } else {
    if (!SpecValue(field, size) || size > LIMIT) return invalid;
    // A 100000-byte file in "64k" is cut to 65536.
    if (size < dataLength) dataLength = size;
  }
  // Past this check the data length fits 32 bits as well, since no branch leaves it above the
  // size.
  if (size > LIMIT) return invalid;
  return ExpectedEntry{true, static_cast<uint32_t>(size), static_cast<uint32_t>(dataLength)};
}

}  // namespace

std::vector<ExpectedEntry> ExpectedEntries(const uint8_t* config, size_t size,
                                           const DataFileSize& fileSize) {
  // A UTF-8 byte-order mark before the first line is no part of it.
  if (size >= 3 && config[0] == 0xEF && config[1] == 0xBB && config[2] == 0xBF) {
    config += 3;
    size -= 3;
  }
  std::vector<ExpectedEntry> entries;
  for (const std::string& piece : Pieces(config, size)) {
    const std::vector<std::string> tokens = Tokens(piece);
    if (!tokens.empty()) entries.push_back(Expect(tokens, fileSize));
  }
  return entries;
}
