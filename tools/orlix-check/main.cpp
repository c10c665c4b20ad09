// Checks a package folder the way the installer loads it, and tells package
// makers where a rejected flash.cfg went wrong.
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/error_log.h"
#include "engine/layout_parser.h"
#include "engine/layout_report.h"
#include "orlix_version.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/win32/layout_files_win32.h"
using SystemLayoutFiles = Win32LayoutFiles;
#else
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/layout_files_posix.h"
using SystemLayoutFiles = PosixLayoutFiles;
#endif

namespace {

// These numbers are the exit statuses that DESCRIPTION promises, so a change here needs the same
// change in that text.
enum ExitCode { EXIT_ACCEPTED = 0, EXIT_REJECTED = 1, EXIT_USAGE = 2 };

const char USAGE[] =
    "Usage: orlix-check PACKAGE-FOLDER\n"
    "   or: orlix-check --help\n"
    "   or: orlix-check --version\n";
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

// Passes no path to the loader, so wmain or main must already have made the package folder the
// current directory.
int Check() {
  PartitionTable table{};
  LayoutDiagnostics diagnostics{};
  // The installer's own record; this tool reports from the diagnostics.
  ErrorLog log{};
  SystemLayoutFiles files;
  bool accepted = LoadPartitionLayoutFrom(files, table, log, &diagnostics);
  // Cleared ahead of the branch, so that the accepted and the rejected return are both covered.
  ClearErrorLog(log);
  if (!accepted) {
    fputs(RejectedLayoutText(diagnostics).c_str(), stdout);
    return EXIT_REJECTED;
  }
  fputs(LayoutTableText(table).c_str(), stdout);
  if (table.count == 0) {
    // The installer takes it; orlix-flash refuses it.
    fputs(
        "warning: no partitions: flashing this erases the phone's partition layout and writes "
        "nothing\n",
        stdout);
  }
  fputs("\n", stdout);
  fputs(LayoutBlockText(table).c_str(), stdout);
  return EXIT_ACCEPTED;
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

// Writes to stderr, which keeps stdout for reports, help and version; callers return its result as
// the exit status.
int Usage(const char* problem) {
  fprintf(stderr, "orlix-check: %s\n%s", problem, USAGE);
  return EXIT_USAGE;
}

}  // namespace

#ifdef _WIN32
// Takes wide arguments, so a folder name that the ANSI code page cannot express still arrives
// whole.
int wmain(int argc, wchar_t** argv) {
  // The same bytes as on any other system, so that reports diff cleanly.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  if (argc == 2 && wcscmp(argv[1], L"--help") == 0) return Help();
  if (argc == 2 && wcscmp(argv[1], L"--version") == 0) return Version();
  // A leading '-' is refused, so a mistyped option is not looked up as a folder; a folder named -x
  // can be given as .\-x.
  if (argc != 2 || argv[1][0] == L'-') return Usage("expected one package folder");
  DWORD attributes = GetFileAttributesW(argv[1]);
  // The failure value has all bits set, the directory bit included, so it must be ruled out before
  // that bit is tested.
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      !SetCurrentDirectoryW(argv[1])) {
    return Usage("the package folder does not exist");
  }
  return Check();
}
#else
int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "--help") == 0) return Help();
  if (argc == 2 && strcmp(argv[1], "--version") == 0) return Version();
  if (argc != 2 || argv[1][0] == '-') return Usage("expected one package folder");
  struct stat status;
  // The tests run left to right: the current directory changes only once the path is known to be a
  // directory, and a folder that cannot be entered gets the same message as a missing one.
  if (stat(argv[1], &status) != 0 || !S_ISDIR(status.st_mode) || chdir(argv[1]) != 0) {
    return Usage("the package folder does not exist");
  }
  return Check();
}
#endif
