#include "engine/layout_report.h"

#include <cstdio>

#include "engine/layout_block.h"
#include "engine/little_endian.h"
#include "engine/partition_keywords.h"

namespace {

template <typename... Values>
void Append(std::string& out, const char* format, Values... values) {
  char line[512];
  // snprintf returns the length the full text would have had: 600 characters give 600, though line
  // holds only 511 and the NUL, so the append is clamped. A negative result adds nothing.
  const int length = snprintf(line, sizeof line, format, values...);
  if (length > 0)
    out.append(line, static_cast<size_t>(length) < sizeof line ? length : sizeof line - 1);
}

}  // namespace

std::string EmptyLayoutWords(bool onePhone) {
  return std::string("The layout has no partitions: flashing it would erase the ") +
         (onePhone ? "phone's partition layout" : "phones' partition layouts") +
         " and write nothing.";
}

// Data file paths hold flash.cfg's bytes widened one to one.
std::string PrintablePath(const Utf16* path) {
  std::string narrow;
  for (; *path != 0; ++path) narrow.push_back(static_cast<char>(*path));
  return narrow.empty() ? "-" : PrintableText(narrow.data(), narrow.size());
}

std::string FlagKeywordsText(PartitionFlags flags) {
  std::string out;
  // Table order decides the output, so ro with asize gives "ro|asize"; a bit without a keyword is
  // not shown.
  for (const PartitionKeyword& flag : PARTITION_FLAG_KEYWORDS) {
    if (flags & flag.value) out += (out.empty() ? "" : "|") + std::string(flag.text);
  }
  return out.empty() ? "-" : out;
}

std::string LayoutTableText(const PartitionTable& table) {
  std::string out;
  Append(out, "accepted: %u partition%s\n\n", table.count, table.count == 1 ? "" : "s");
  return out + PartitionRowsText(table);
}

std::string PartitionRowsText(const PartitionTable& table) {
  std::string out;
  struct Row {
    std::string name, flags, file;
    uint32_t blocks, blockSize;
  } rows[MAX_PARTITIONS];
  int nameWidth = 4;
  int flagsWidth = 5;
  uint64_t totalBytes = 0;
  uint64_t totalBlocks = 0;
  for (uint32_t i = 0; i < table.count; ++i) {
    const PartitionEntry& e = table.entries[i];
    Row& row = rows[i];
    row.name = DisplayName(e);
    row.flags = FlagKeywordsText(e.flags);
    row.file = PrintablePath(e.dataFile);
    row.blockSize = BlockSizeOf(e);
    row.blocks = BlockCountOf(e);
    totalBytes += e.dataLength;
    totalBlocks += row.blocks;
    if (static_cast<int>(row.name.size()) > nameWidth) {
      nameWidth = static_cast<int>(row.name.size());
    }
    if (static_cast<int>(row.flags.size()) > flagsWidth) {
      flagsWidth = static_cast<int>(row.flags.size());
    }
  }
  Append(out, "%2s  %-*s  %-4s  %-*s  %10s  %11s  %6s  %10s  %s\n", "#", nameWidth, "name", "type",
         flagsWidth, "flags", "size", "data length", "blocks", "block size", "data file");
  for (uint32_t i = 0; i < table.count; ++i) {
    const PartitionEntry& e = table.entries[i];
    const Row& row = rows[i];
    const char* type = PartitionTypeKeyword(e.type);
    Append(out, "%2u  %-*s  %-4s  %-*s  %10u  %11u  %6u  %10u  ", i, nameWidth, row.name.c_str(),
           type != nullptr ? type : "?", flagsWidth, row.flags.c_str(), e.size, e.dataLength,
           row.blocks, row.blockSize);
    out += row.file + "\n";
  }
  Append(out, "\ntotal: %llu data bytes in %llu blocks\n",
         static_cast<unsigned long long>(totalBytes), static_cast<unsigned long long>(totalBlocks));
  return out;
}

std::string LayoutBlockText(const PartitionTable& table) {
  std::string out;
  LayoutBlock block;
  BuildLayoutBlock(table, block);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&block);
  uint32_t checksum = LoadLittle32(bytes);
  Append(out, "layout block: %u bytes, checksum 0x%08X over bytes 12 to %u\n",
         static_cast<unsigned>(sizeof block), checksum, static_cast<unsigned>(sizeof block - 1));
  // Sixteen bytes a row: the last row of the 460-byte block starts at 448 and holds 12, so four
  // blank cells keep the text column aligned.
  for (uint32_t offset = 0; offset < sizeof block; offset += 16) {
    Append(out, "%04X ", offset);
    std::string text;
    for (uint32_t i = offset; i < offset + 16; ++i) {
      if (i < sizeof block) {
        Append(out, "%s %02X", i == offset + 8 ? " " : "", bytes[i]);
        text.push_back(bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '.');
      } else {
        Append(out, "%s   ", i == offset + 8 ? " " : "");
      }
    }
    out += "  |" + text + "|\n";
  }
  return out;
}

std::string RejectedLayoutText(const LayoutDiagnostics& d) {
  std::string out = std::string("rejected: ") + d.message;
  if (!d.cause.empty()) out += " (" + PrintableText(d.cause.data(), d.cause.size()) + ")";
  out += "\n";
  if (d.physicalLine == 0) return out;
  const std::string text = PrintableText(d.text, d.textLength);
  if (d.piece <= 1) {
    Append(out, "line %u: ", d.physicalLine);
  } else {
    // Piece 2 covers characters 256 to 510, whatever the piece's real length.
    uint32_t first = (d.piece - 1) * LAYOUT_LINE_CHARACTERS + 1;
    Append(out, "line %u, piece %u (characters %u to %u): ", d.physicalLine, d.piece, first,
           first + LAYOUT_LINE_CHARACTERS - 1);
  }
  return out + text + "\n";
}
