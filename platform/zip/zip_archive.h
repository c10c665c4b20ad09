#pragma once
// A package in a zip archive, read where it lies: flash.cfg at the archive's
// root or in its one top folder, and the data files it names beside it. Each
// reader opens the archive for itself, so that readers on several threads
// share nothing.
#include <zip.h>

#include <cstdint>
#include <string>

#include "engine/text16.h"

class ZipArchive {
 public:
  ZipArchive() = default;
  ~ZipArchive() { Close(); }
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  // The archive at path, and the folder flash.cfg lies in; false with the
  // library's words.
  bool Open(const std::string& path, std::string& problem);
  void Close();
  zip_t* handle() const { return archive_; }

  // The entry's name for a path as flash.cfg gives it ('\' separates folders),
  // within the package's folder.
  std::string EntryName(const Utf16* path) const;
  std::string EntryName(const std::string& path) const { return root_ + path; }
  // The entry's index; false when there is no such entry.
  bool Find(const std::string& name, zip_uint64_t& index) const;
  // Whether some entry lies inside the folder of that name.
  bool HoldsFolder(const std::string& name) const;

 private:
  zip_t* archive_ = nullptr;
  std::string root_;  // "" or the top folder with its '/'
};

// Whether path names a file that the library reads as a zip archive.
bool IsZipArchive(const std::string& path);

// The library's words for an error code.
std::string ZipErrorWords(int code);
