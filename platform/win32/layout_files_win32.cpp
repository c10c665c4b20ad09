#include "platform/win32/layout_files_win32.h"

#include "platform/win32/system_words_win32.h"

DataPathKind KindOfFileType(DWORD type) {
  switch (type) {
    case FILE_TYPE_DISK:
      return DataPathKind::FILE;
    case FILE_TYPE_CHAR:
      return DataPathKind::CHARACTER_DEVICE;
    case FILE_TYPE_PIPE:
      return DataPathKind::NAMED_PIPE;
    default:
      return DataPathKind::OTHER;
  }
}

void Win32LayoutFiles::Problem(const std::string& path, DWORD error) {
  problem_ = path + ": " + SystemWords(error);
}

bool Win32LayoutFiles::OpenConfig() {
  // Other programs may keep the file open for reading and writing meanwhile.
  config_ = CreateFileW(L"flash.cfg", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (config_ == INVALID_HANDLE_VALUE) {
    // Saved before the attribute query, which can replace the thread's last error.
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesW(L"flash.cfg");
    // CreateFileW without backup semantics refuses a folder with an error that does not say so;
    // the attributes tell the two cases apart.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      problem_ = "flash.cfg is a folder";
    } else {
      Problem("flash.cfg", error);
    }
  }
  return config_ != INVALID_HANDLE_VALUE;
}

// Returns the bytes read, 0 at the end of the file and -1 on failure, so a caller must tell 0 from
// -1.
int32_t Win32LayoutFiles::ReadConfig(uint8_t* buffer, uint32_t capacity) {
  DWORD got = 0;
  if (!ReadFile(config_, buffer, capacity, &got, nullptr)) {
    Problem("flash.cfg", GetLastError());
    return -1;
  }
  return static_cast<int32_t>(got);
}

void Win32LayoutFiles::CloseConfig() {
  CloseHandle(config_);
  config_ = INVALID_HANDLE_VALUE;
}

bool Win32LayoutFiles::MeasureDataFile(const Utf16* path, uint64_t& size) {
  // No sharing: the open fails while the file is open anywhere else.
  HANDLE file = CreateFileW(reinterpret_cast<const wchar_t*>(path), GENERIC_READ, 0, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  const std::string name = Utf8OfPath(reinterpret_cast<const wchar_t*>(path));
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesW(reinterpret_cast<const wchar_t*>(path));
    // The system refuses a folder as it refuses a file it may not read.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      problem_ = name + " is a folder";
    } else {
      Problem(name, error);
    }
    return false;
  }
  // NUL, CON, COM1 and pipes open like files; only a disk file is data.
  const char* special = SpecialDataPathProblem(KindOfFileType(GetFileType(file)));
  if (special != nullptr) {
    CloseHandle(file);
    problem_ = name + " " + special;
    return false;
  }
  LARGE_INTEGER full;
  bool measured = GetFileSizeEx(file, &full) != 0;
  if (!measured) Problem(name, GetLastError());
  CloseHandle(file);
  if (!measured) return false;
  size = static_cast<uint64_t>(full.QuadPart);
  return true;
}

// Only the system's handle knows a device or a pipe (Wine's attributes of a
// Unix pipe fail as for a missing file): the path is opened for no access at
// all, which reads nothing, waits for nothing and leaves other programs' share
// modes alone.
DataPathKind Win32LayoutFiles::QueryDataPath(const Utf16* path) {
  const wchar_t* wide = reinterpret_cast<const wchar_t*>(path);
  DWORD attributes = GetFileAttributesW(wide);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return DataPathKind::DIRECTORY;
  }
  HANDLE handle = CreateFileW(wide, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return attributes == INVALID_FILE_ATTRIBUTES ? DataPathKind::MISSING : DataPathKind::FILE;
  }
  const DataPathKind kind = KindOfFileType(GetFileType(handle));
  CloseHandle(handle);
  return kind;
}
