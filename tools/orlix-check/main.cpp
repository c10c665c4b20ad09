// Checks a package folder the way the installer loads it, and tells package
// makers where a rejected flash.cfg went wrong.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/error_log.h"
#include "engine/image_layout_files.h"
#include "engine/image_report.h"
#include "engine/layout_parser.h"
#include "engine/layout_report.h"
#include "engine/partition_keywords.h"
#include "orlix_version.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/win32/data_file_win32.h"
#include "platform/win32/layout_files_win32.h"
using SystemLayoutFiles = Win32LayoutFiles;
using SystemDataFile = Win32DataFile;
#else
#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/data_file_posix.h"
#include "platform/posix/layout_files_posix.h"
#include "platform/zip/zip_archive.h"
#include "platform/zip/zip_data_file.h"
#include "platform/zip/zip_layout_files.h"
#include "tools/orlix-check/rehearsal.h"
using SystemLayoutFiles = PosixLayoutFiles;
using SystemDataFile = PosixDataFile;
#endif

namespace {

// Turns the command line into one Request, opens the package as a folder or, off Windows, a zip,
// and hands both kinds to Check. Check has Load fill a Report, which is then printed as text or
// JSON or, when accepted, goes on to a rehearsal. The exit status comes from the verdict or the
// rehearsal, and from Usage for bad arguments. For a folder the current directory must be the
// package before CheckFolder runs, since FolderHolds looks names up relative to it; a zip is
// reached by its path instead.
enum ExitCode { EXIT_ACCEPTED = 0, EXIT_REJECTED = 1, EXIT_USAGE = 2 };

const char USAGE[] =
    "Usage: orlix-check [--json] PACKAGE-FOLDER\n"
#ifndef _WIN32
    "   or: orlix-check [--json] PACKAGE.zip\n"
    "   or: orlix-check --rehearse [--rate MB/S] PACKAGE-FOLDER|PACKAGE.zip\n"
#endif
    "   or: orlix-check --help\n"
    "   or: orlix-check --version\n";
const char DESCRIPTION[] =
    "\n"
    "Loads PACKAGE-FOLDER/flash.cfg exactly as the installer does, with the data\n"
    "files it names resolved against PACKAGE-FOLDER (flash.cfg(5) describes it).\n"
#ifndef _WIN32
    "A zip package is read where it lies: flash.cfg at its root or in its one top\n"
    "folder, the data files beside it.\n"
#endif
    "Android sparse images count by their expanded size; their sizes as stored\n"
    "and expanded follow the table.\n"
    "\n"
    "Accepted: prints the partitions, the blocks each one sends, the total data\n"
    "bytes and the layout block sent to the phone; exit status 0.\n"
    "Rejected: prints the installer's message, the line of flash.cfg it came\n"
    "from and that line's text; exit status 1. A layout without partitions is\n"
    "rejected too: flashing it would erase the phone's layout and write nothing.\n"
    "Bad arguments or a folder that does not exist: exit status 2.\n"
    "\n"
    "Warnings (\"warning:\" lines, counted in the first line) name what the\n"
    "installer takes but a package maker likely did not mean: type and flag\n"
    "words it ignores, a UTF-8 byte-order mark, data file names beyond ASCII,\n"
    "and a package folder without rapitool.exe or Readme.txt. They leave the\n"
    "exit status alone.\n"
    "\n"
    "  --json  one JSON object instead: verdict, partitions (every field as\n"
    "          printed), dataBytes, blocks, sparseImages, warnings and errors with\n"
    "          their line\n"
#ifndef _WIN32
    "  --rehearse    the whole installation by orlix-flash against virtual-phone\n"
    "                (beside this program, else in PATH; ORLIX_FLASH and\n"
    "                ORLIX_VIRTUAL_PHONE name others), the layout the phone read\n"
    "                and every partition it received held against what the package\n"
    "                means (sparse images expanded): one verdict, the layout as the\n"
    "                phone saw it, and the time a real link would take; exit status\n"
    "                0 when all agree, 1 when not, 130 when stopped (Ctrl+C,\n"
    "                SIGTERM)\n"
    "  --rate MB/S   that link's rate (default 20, about what the phone's USB\n"
    "                serial link carries)\n"
#endif
    ;

// The files of the installer's package beside flash.cfg, with what lacking
// each means.
struct PackageFile {
  const char* name;
  // Ends the sentence that Load builds, as in "no Readme.txt in the package folder: ...", so it
  // carries no full stop of its own unless the quoted message has one.
  const char* without;
};
const PackageFile PACKAGE_FILES[] = {
    {"rapitool.exe", "the installer cannot switch the phone into its boot loader"},
    {"Readme.txt", "the installer's readme page says \"Readme.txt for this release is missing.\""},
};

#ifdef _WIN32
bool FolderHolds(const char* name) {
  // Widens byte by byte, which is right only while the names in PACKAGE_FILES stay ASCII.
  const std::wstring wide(name, name + strlen(name));
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}
#else
// Windows finds a name in any case, so that a package made there may say
// RAPITOOL.EXE.
bool FolderHolds(const char* name) {
  // The package itself, because main has changed into it before Load runs.
  DIR* folder = opendir(".");
  // A folder that cannot be listed counts as holding nothing, so the outcome is a warning per file
  // and not a failure.
  if (folder == nullptr) return false;
  bool found = false;
  while (const dirent* entry = readdir(folder)) {
    struct stat status;
    // stat follows links, so a link to a file counts and a dangling one does not. A directory of
    // that name does not end the search: on a case-sensitive disk another spelling may still be
    // the file.
    if (strcasecmp(entry->d_name, name) == 0 && stat(entry->d_name, &status) == 0 &&
        !S_ISDIR(status.st_mode)) {
      found = true;
      break;
    }
  }
  closedir(folder);
  return found;
}
#endif

struct Report {
  bool accepted = false;
  // Meant for use only when accepted is true; PrintJson puts an empty table in its place
  // otherwise.
  PartitionTable table{};
  LayoutDiagnostics diagnostics{};
  std::string emptyMessage;  // set when a layout without partitions is refused
  // The loader's warnings followed by those about PACKAGE_FILES. The printers read this list, not
  // the one in diagnostics.
  std::vector<LayoutWarning> warnings;
  std::vector<SparseImageFacts> sparseImages;
};

// folder: the installer's package, which holds its tool and notes beside
// flash.cfg; a zip is for orlix-flash.
Report Load(LayoutFiles& system, DataFile& data, bool folder) {
  Report report;
  // The installer's own record; this tool reports from the diagnostics.
  ErrorLog log{};
  // Stands between the loader and the plain file access, with data at hand to look into the
  // images, so that a sparse image is measured by its expanded size.
  ImageLayoutFiles files(system, data);
  report.accepted = LoadPartitionLayoutFrom(files, report.table, log, &report.diagnostics);
  ClearErrorLog(log);
  if (report.accepted && report.table.count == 0) {
    // The installer takes it; orlix-flash refuses it, and so does this check.
    report.accepted = false;
    // Also the mark of this case: the loader reported success, so the diagnostics hold no error to
    // print, and both printers test this text before they look at accepted.
    report.emptyMessage = EmptyLayoutWords();
  }
  report.warnings = report.diagnostics.warnings;
  // Comes after the empty-layout test, so a refused layout of either kind leaves the list empty.
  if (report.accepted) report.sparseImages = SparseImagesOf(report.table, data);
  for (const PackageFile& file : PACKAGE_FILES) {
    if (folder && !FolderHolds(file.name)) {
      report.warnings.push_back(
          {0, std::string("no ") + file.name + " in the package folder: " + file.without});
    }
  }
  return report;
}

// Ends each warning with a newline and gives an empty string for none, so callers can append the
// result without a test.
std::string WarningsText(const std::vector<LayoutWarning>& warnings) {
  std::string out;
  for (const LayoutWarning& warning : warnings) {
    out += "warning: ";
    if (warning.physicalLine != 0) out += "line " + std::to_string(warning.physicalLine) + ": ";
    out += warning.text + "\n";
  }
  return out;
}

// Gives "1 partition" but "0 partitions" and "2 partitions". It only adds an s, so the word must
// form its plural that way.
std::string Plural(size_t count, const char* word) {
  return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

int PrintText(const Report& report) {
  std::string out;
  if (!report.emptyMessage.empty()) {
    out = std::string("rejected: ") + report.emptyMessage + "\n" + WarningsText(report.warnings);
  } else if (!report.accepted) {
    out = RejectedLayoutText(report.diagnostics) + WarningsText(report.warnings);
  } else {
    // With three partitions and one warning the first line reads "accepted: 3 partitions, 1
    // warning"; the warnings follow at once, then a blank line and the table.
    out = "accepted: " + Plural(report.table.count, "partition");
    if (!report.warnings.empty()) out += ", " + Plural(report.warnings.size(), "warning");
    const std::string sparse = SparseImagesText(report.sparseImages);
    out += "\n" + WarningsText(report.warnings) + "\n" + PartitionRowsText(report.table) + "\n" +
           (sparse.empty() ? "" : sparse + "\n") + LayoutBlockText(report.table);
  }
  fputs(out.c_str(), stdout);
  return report.accepted ? EXIT_ACCEPTED : EXIT_REJECTED;
}

// Every text here is printable ASCII already, but a quote or a backslash.
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string JsonLine(uint32_t line) { return line == 0 ? "null" : std::to_string(line); }

// Adds to dataBytes and blocks without clearing them, so the caller starts both at 0. The sums
// have 64 bits because two images of 3,000,000,000 bytes already exceed what 32 bits hold.
std::string JsonPartitions(const PartitionTable& table, uint64_t& dataBytes, uint64_t& blocks) {
  std::string out = "[";
  for (uint32_t i = 0; i < table.count; ++i) {
    const PartitionEntry& e = table.entries[i];
    const char* type = PartitionTypeKeyword(e.type);
    dataBytes += e.dataLength;
    blocks += BlockCountOf(e);
    // The std::string around the first piece makes the rest of the chain string concatenation; two
    // plain literals cannot be added. A type without a keyword is written as "?".
    out += std::string(i == 0 ? "" : ",") + "{\"index\":" + std::to_string(i) +
           ",\"name\":" + JsonString(DisplayName(e)) +
           ",\"type\":" + JsonString(type != nullptr ? type : "?") +
           ",\"flags\":" + JsonString(FlagKeywordsText(e.flags)) +
           ",\"size\":" + std::to_string(e.size) +
           ",\"dataLength\":" + std::to_string(e.dataLength) +
           ",\"blocks\":" + std::to_string(BlockCountOf(e)) +
           ",\"blockSize\":" + std::to_string(BlockSizeOf(e)) +
           ",\"dataFile\":" + JsonString(PrintablePath(e.dataFile)) + "}";
  }
  return out + "]";
}

int PrintJson(const Report& report) {
  std::string out =
      std::string("{\"verdict\":") + (report.accepted ? "\"accepted\"" : "\"rejected\"");
  uint64_t dataBytes = 0;
  uint64_t blocks = 0;
  // Stands in for a rejected package's table, so that partitions is [] and both totals are 0
  // whatever the loader had filled in before it stopped.
  const PartitionTable empty{};
  out += ",\"partitions\":" +
         JsonPartitions(report.accepted ? report.table : empty, dataBytes, blocks);
  // Must follow the JsonPartitions call, which is what fills in the two totals.
  out += ",\"dataBytes\":" + std::to_string(dataBytes) + ",\"blocks\":" + std::to_string(blocks);
  out += ",\"warnings\":[";
  for (size_t i = 0; i < report.warnings.size(); ++i) {
    const LayoutWarning& warning = report.warnings[i];
    out += std::string(i == 0 ? "" : ",") + "{\"line\":" + JsonLine(warning.physicalLine) +
           ",\"text\":" + JsonString(warning.text) + "}";
  }
  out += "],\"sparseImages\":[";
  for (size_t i = 0; i < report.sparseImages.size(); ++i) {
    const SparseImageFacts& image = report.sparseImages[i];
    out += std::string(i == 0 ? "" : ",") + "{\"file\":" + JsonString(image.file);
    // An image gives either its two sizes or a problem, never both, so a reader of the JSON can
    // tell them apart by the key.
    out += image.readable ? ",\"storedSize\":" + std::to_string(image.storedSize) +
                                ",\"expandedSize\":" + std::to_string(image.expandedSize)
                          : ",\"problem\":" + JsonString(image.problem);
    out += "}";
  }
  out += "],\"errors\":[";
  const LayoutDiagnostics& d = report.diagnostics;
  if (!report.emptyMessage.empty()) {
    out += "{\"line\":null,\"piece\":null,\"message\":" + JsonString(report.emptyMessage) +
           ",\"cause\":null,\"text\":null}";
  } else if (!report.accepted) {
    // Without a line there is no piece or line text either, so all three become null together; the
    // message is still given.
    const bool placed = d.physicalLine != 0;
    out += "{\"line\":" + JsonLine(d.physicalLine) +
           ",\"piece\":" + (placed ? std::to_string(d.piece) : "null") +
           ",\"message\":" + JsonString(d.message) + ",\"cause\":" +
           (d.cause.empty() ? "null" : JsonString(PrintableText(d.cause.data(), d.cause.size()))) +
           ",\"text\":" + (placed ? JsonString(PrintableText(d.text, d.textLength)) : "null") + "}";
  }
  out += "]}\n";
  fputs(out.c_str(), stdout);
  return report.accepted ? EXIT_ACCEPTED : EXIT_REJECTED;
}

// What is asked for: a check in words or in JSON, or a rehearsal of the
// package (the host's programs only) at a link rate.
struct Request {
  // main refuses json together with rehearse; Check would otherwise let rehearse win.
  bool json = false;
  bool rehearse = false;
#ifndef _WIN32
  RehearsalSetup rehearsal;
#endif
};

int Check(LayoutFiles& system, DataFile& data, bool folder, const Request& request) {
  const Report report = Load(system, data, folder);
#ifndef _WIN32
  if (request.rehearse) {
    // A rejected package is never rehearsed: the user gets the ordinary text report and exit
    // status 1.
    if (!report.accepted) return PrintText(report);
    return Rehearse(report.table, data, request.rehearsal);
  }
#endif
  return request.json ? PrintJson(report) : PrintText(report);
}

// Needs the current directory to be the package already, since neither object is given a path.
int CheckFolder(const Request& request) {
  SystemLayoutFiles files;
  SystemDataFile data;
  return Check(files, data, true, request);
}

int Help() {
  fputs(USAGE, stdout);
  fputs(DESCRIPTION, stdout);
  return EXIT_ACCEPTED;
}

int Version() {
  fputs("orlix-check " ORLIX_VERSION "\n", stdout);
  return EXIT_ACCEPTED;
}

// Writes to stderr, so stdout stays empty for a program reading the JSON, and returns the status
// so that callers can end with it directly.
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
  if (argc == 2 && wcscmp(argv[1], L"--version") == 0) return Version();
  // Only the exact form "--json FOLDER" counts. A lone "--json" is taken as the folder below and
  // refused for its leading dash.
  const bool json = argc == 3 && wcscmp(argv[1], L"--json") == 0;
  const wchar_t* folder = argv[argc - 1];
  if (argc != 2 + (json ? 1 : 0) || folder[0] == L'-') {
    return Usage("expected one package folder");
  }
  DWORD attributes = GetFileAttributesW(folder);
  // The change of directory comes last, so it is tried only on an existing directory; CheckFolder
  // depends on it.
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      !SetCurrentDirectoryW(folder)) {
    return Usage("the package folder does not exist");
  }
  Request request;
  request.json = json;
  return CheckFolder(request);
}
#else
int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "--help") == 0) return Help();
  if (argc == 2 && strcmp(argv[1], "--version") == 0) return Version();
  Request request;
  // 0 means not given. As accepted rates are above 0, it also serves to refuse a second --rate.
  double rate = 0;
  int at = 1;
  // Stops short of the last argument, which is kept for the package. In "--rehearse --rate 40 pkg"
  // argc is 5: --rate at 2 takes the value at 3, and the loop ends with at on 4, the package.
  for (; at < argc - 1; ++at) {
    if (strcmp(argv[at], "--json") == 0 && !request.json) {
      request.json = true;
    } else if (strcmp(argv[at], "--rehearse") == 0 && !request.rehearse) {
      request.rehearse = true;
    } else if (strcmp(argv[at], "--rate") == 0 && rate == 0 && at + 1 < argc - 1) {
      char* end = nullptr;
      rate = strtod(argv[++at], &end);
      // Refuses trailing text such as "40x"; the negated comparison catches NaN as well as 0 and
      // negatives.
      if (*end != 0 || !(rate > 0)) return Usage("--rate takes MB/s above 0");
    } else {
      // Leaves at short of the last argument, which the test further down turns into the usage
      // message.
      break;
    }
  }
  if (request.json && request.rehearse) return Usage("--json and --rehearse exclude each other");
  if (rate != 0 && !request.rehearse) return Usage("--rate goes with --rehearse");
  if (rate != 0) request.rehearsal.rateMBs = rate;
  const char* folder = argv[argc - 1];
  if (at != argc - 1 || folder[0] == '-') return Usage("expected one package folder");
  if (request.rehearse) {
    // Resolved before the chdir below, after which a relative package path would point elsewhere.
    // The same goes for the program paths RehearsalProgram resolves from the environment.
    std::vector<char> absolute(PATH_MAX + 1, '\0');
    if (realpath(folder, absolute.data()) != nullptr) request.rehearsal.package = absolute.data();
    request.rehearsal.flashProgram = RehearsalProgram("orlix-flash", "ORLIX_FLASH");
    request.rehearsal.phoneProgram = RehearsalProgram("virtual-phone", "ORLIX_VIRTUAL_PHONE");
  }
  struct stat status;
  const bool found = stat(folder, &status) == 0;
  // A regular file that is no zip falls through to the directory test and ends in the usage
  // message. For a zip the directory is not changed, so the path as typed stays valid for both
  // readers.
  if (found && S_ISREG(status.st_mode) && IsZipArchive(folder)) {
    ZipLayoutFiles files(folder);
    ZipDataFile data(folder);
    return Check(files, data, false, request);
  }
  if (!found || !S_ISDIR(status.st_mode) || chdir(folder) != 0) {
    return Usage("the package folder does not exist");
  }
  return CheckFolder(request);
}
#endif
