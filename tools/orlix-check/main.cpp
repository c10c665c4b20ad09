// Checks a package folder the way the installer loads it, and tells package
// makers where a rejected flash.cfg went wrong.
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/checksum.h"
#include "engine/error_log.h"
#include "engine/layout_block.h"
#include "engine/layout_files.h"
#include "engine/partition_table.h"
#include "engine/protocol.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

enum ExitCode { EXIT_ACCEPTED = 0, EXIT_REJECTED = 1, EXIT_USAGE = 2 };

const char USAGE[] =
    "Usage: orlix-check PACKAGE-FOLDER\n"
    "       orlix-check --help\n";
const char DESCRIPTION[] =
    "\n"
    "Loads PACKAGE-FOLDER/flash.cfg exactly as the installer does, with the data\n"
    "files it names resolved against PACKAGE-FOLDER.\n"
    "\n"
    "Accepted: prints the partitions, the blocks each one sends, the total data\n"
    "bytes and the layout block sent to the phone; exit status 0.\n"
    "Rejected: prints the installer's message, the line of flash.cfg it came\n"
    "from and that line's text; exit status 1.\n"
    "Bad arguments or a folder that does not exist: exit status 2.\n";

// 8-bit text as it stands, except bytes a terminal would not show as themselves.
std::string Printable(const char* text, size_t length) {
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\t') || c >= 0x7F) {
      char escape[5];
      snprintf(escape, sizeof escape, "\\x%02X", c);
      out += escape;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// Data file paths hold flash.cfg's bytes widened one to one.
std::string PrintablePath(const Utf16* path) {
  std::string narrow;
  for (; *path != 0; ++path) narrow.push_back(static_cast<char>(*path));
  return narrow.empty() ? "-" : Printable(narrow.data(), narrow.size());
}

const char* TypeKeyword(PartitionType type) {
  switch (type) {
    case PARTITION_TYPE_YA:
      return "ya";
    case PARTITION_TYPE_SQFS:
      return "sqfs";
    case PARTITION_TYPE_AB:
      return "ab";
    case PARTITION_TYPE_RAW:
      return "raw";
    case PARTITION_TYPE_WPH:
      return "wph";
  }
  return "?";
}

std::string FlagKeywords(PartitionFlags flags) {
  static const struct {
    PartitionFlags bit;
    const char* keyword;
  } FLAGS[] = {
      {PARTITION_FLAG_NOSPR, "nospr"}, {PARTITION_FLAG_RO, "ro"}, {PARTITION_FLAG_ASIZE, "asize"},
      {PARTITION_FLAG_NORS, "nors"},   {PARTITION_FLAG_HR, "hr"}, {PARTITION_FLAG_BOOT, "boot"},
  };
  std::string out;
  for (const auto& flag : FLAGS) {
    if (flags & flag.bit) out += (out.empty() ? "" : "|") + std::string(flag.keyword);
  }
  return out.empty() ? "-" : out;
}

void PrintAccepted(const PartitionTable& table) {
  printf("accepted: %u partition%s\n\n", table.count, table.count == 1 ? "" : "s");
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
    row.name = Printable(e.name, strlen(e.name));
    row.flags = FlagKeywords(e.flags);
    row.file = PrintablePath(e.dataFile);
    // Full blocks, then one partial block for the rest.
    row.blockSize = (e.flags & PARTITION_FLAG_NOSPR) ? BLOCK_SIZE_NOSPR : BLOCK_SIZE;
    row.blocks = e.dataLength / row.blockSize + (e.dataLength % row.blockSize != 0 ? 1 : 0);
    totalBytes += e.dataLength;
    totalBlocks += row.blocks;
    if (static_cast<int>(row.name.size()) > nameWidth)
      nameWidth = static_cast<int>(row.name.size());
    if (static_cast<int>(row.flags.size()) > flagsWidth) {
      flagsWidth = static_cast<int>(row.flags.size());
    }
  }
  printf("%2s  %-*s  %-4s  %-*s  %10s  %11s  %6s  %10s  %s\n", "#", nameWidth, "name", "type",
         flagsWidth, "flags", "size", "data length", "blocks", "block size", "data file");
  for (uint32_t i = 0; i < table.count; ++i) {
    const PartitionEntry& e = table.entries[i];
    const Row& row = rows[i];
    printf("%2u  %-*s  %-4s  %-*s  %10u  %11u  %6u  %10u  %s\n", i, nameWidth, row.name.c_str(),
           TypeKeyword(e.type), flagsWidth, row.flags.c_str(), e.size, e.dataLength, row.blocks,
           row.blockSize, row.file.c_str());
  }
  printf("\ntotal: %llu data bytes in %llu blocks\n", static_cast<unsigned long long>(totalBytes),
         static_cast<unsigned long long>(totalBlocks));

  LayoutBlock block;
  BuildLayoutBlock(table, block);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&block);
  uint32_t checksum = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | uint32_t{bytes[3]} << 24;
  printf("\nlayout block: %u bytes, checksum 0x%08X over bytes 12 to %u\n",
         static_cast<unsigned>(sizeof block), checksum, static_cast<unsigned>(sizeof block - 1));
  for (uint32_t offset = 0; offset < sizeof block; offset += 16) {
    printf("%04X ", offset);
    std::string text;
    for (uint32_t i = offset; i < offset + 16; ++i) {
      if (i < sizeof block) {
        printf("%s %02X", i == offset + 8 ? " " : "", bytes[i]);
        text.push_back(bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '.');
      } else {
        printf("%s   ", i == offset + 8 ? " " : "");
      }
    }
    printf("  |%s|\n", text.c_str());
  }
}

void PrintRejected(const LayoutDiagnostics& d) {
  printf("rejected: %s\n", d.message);
  if (d.physicalLine == 0) return;
  if (d.piece <= 1) {
    printf("line %u: %s\n", d.physicalLine, Printable(d.text, d.textLength).c_str());
  } else {
    uint32_t first = (d.piece - 1) * LAYOUT_LINE_CHARACTERS + 1;
    printf("line %u, piece %u (characters %u to %u): %s\n", d.physicalLine, d.piece, first,
           first + LAYOUT_LINE_CHARACTERS - 1, Printable(d.text, d.textLength).c_str());
  }
}

int Check() {
  PartitionTable table{};
  LayoutDiagnostics diagnostics{};
  bool accepted = LoadPartitionLayoutFrom(SystemLayoutFiles(), table, &diagnostics);
  // The installer's own record; this tool reports from the diagnostics.
  Utf16 discard[1];
  FormatErrorReport(discard, 1);
  if (!accepted) {
    PrintRejected(diagnostics);
    return EXIT_REJECTED;
  }
  PrintAccepted(table);
  return EXIT_ACCEPTED;
}

int Help() {
  fputs(USAGE, stdout);
  fputs(DESCRIPTION, stdout);
  return EXIT_ACCEPTED;
}

int Usage(const char* problem) {
  fprintf(stderr, "orlix-check: %s\n%s", problem, USAGE);
  return EXIT_USAGE;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  // The same bytes as on any other system, so that reports diff cleanly.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  if (argc == 2 && wcscmp(argv[1], L"--help") == 0) return Help();
  if (argc != 2 || argv[1][0] == L'-') return Usage("expected one package folder");
  DWORD attributes = GetFileAttributesW(argv[1]);
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      !SetCurrentDirectoryW(argv[1])) {
    return Usage("the package folder does not exist");
  }
  return Check();
}
#else
int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "--help") == 0) return Help();
  if (argc != 2 || argv[1][0] == '-') return Usage("expected one package folder");
  struct stat status;
  if (stat(argv[1], &status) != 0 || !S_ISDIR(status.st_mode) || chdir(argv[1]) != 0) {
    return Usage("the package folder does not exist");
  }
  return Check();
}
#endif
