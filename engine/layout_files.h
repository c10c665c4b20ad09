#pragma once
// The file access the layout loader needs, behind a seam so that the loader
// itself stays free of any system interface.
#include <cstdint>

#include "engine/partition_table.h"
#include "engine/text16.h"

enum class DataPathKind { Missing, Directory, File };

class LayoutFiles {
 public:
  // flash.cfg in the current directory, opened for shared reading.
  virtual bool OpenConfig() = 0;
  // Up to capacity raw bytes; 0 at the end of the file, negative on failure.
  virtual int32_t ReadConfig(uint8_t* buffer, uint32_t capacity) = 0;
  virtual void CloseConfig() = 0;
  // Opens the data file for exclusive reading, takes its full size and closes
  // it again; false when it cannot be opened.
  virtual bool MeasureDataFile(const Utf16* path, uint64_t& size) = 0;
  virtual DataPathKind QueryDataPath(const Utf16* path) = 0;

 protected:
  ~LayoutFiles() = default;
};

// The system's own file access: Win32 in the installer, POSIX in host tools.
LayoutFiles& SystemLayoutFiles();

// Characters per read of flash.cfg; a longer physical line arrives in pieces.
constexpr uint32_t LAYOUT_LINE_CHARACTERS = 255;

// Where a failed load stopped, for tools that say more than the installer.
struct LayoutDiagnostics {
  const char* message;    // the recorded message, or null after success
  uint32_t physicalLine;  // 1-based line of flash.cfg the failing read came from; 0 before any
  uint32_t piece;         // 1-based 255-character piece of that physical line
  // The failing piece as read (CR LF already read as LF, the LF itself dropped).
  char text[LAYOUT_LINE_CHARACTERS + 1];
  uint32_t textLength;
};

// The loader proper: reads through files, fills table on success (its count is
// left alone on failure), records exactly one failure otherwise.
bool LoadPartitionLayoutFrom(LayoutFiles& files, PartitionTable& table,
                             LayoutDiagnostics* diagnostics);
