#include "platform/zip/zip_layout_files.h"

namespace {

// A folder's entry ends in '/'.
bool IsFolderEntry(const zip_stat_t& status) {
  const std::string name = status.name != nullptr ? status.name : "";
  return !name.empty() && name.back() == '/';
}

}  // namespace

bool ZipLayoutFiles::Opened() {
  return archive_.handle() != nullptr || archive_.Open(path_, problem_);
}

bool ZipLayoutFiles::OpenConfig() {
  if (!Opened()) return false;
  const std::string name = archive_.EntryName(std::string("flash.cfg"));
  zip_uint64_t index = 0;
  if (!archive_.Find(name, index)) {
    problem_ = "flash.cfg: not in the archive, neither at its root nor in its one top folder";
    return false;
  }
  config_ = zip_fopen_index(archive_.handle(), index, 0);
  if (config_ == nullptr) {
    problem_ = name + ": " + zip_strerror(archive_.handle());
    return false;
  }
  return true;
}

int32_t ZipLayoutFiles::ReadConfig(uint8_t* buffer, uint32_t capacity) {
  const zip_int64_t got = zip_fread(config_, buffer, capacity);
  if (got < 0) problem_ = "flash.cfg: " + std::string(zip_file_strerror(config_));
  return got < 0 ? -1 : static_cast<int32_t>(got);
}

void ZipLayoutFiles::CloseConfig() {
  if (config_ != nullptr) zip_fclose(config_);
  config_ = nullptr;
}

bool ZipLayoutFiles::MeasureDataFile(const Utf16* path, uint64_t& size) {
  if (!Opened()) return false;
  const std::string name = archive_.EntryName(path);
  zip_uint64_t index = 0;
  zip_stat_t status;
  if (!archive_.Find(name, index)) {
    problem_ = name + (archive_.HoldsFolder(name) ? " is a folder" : ": not in the archive");
    return false;
  }
  if (zip_stat_index(archive_.handle(), index, ZIP_FL_ENC_RAW, &status) != 0) {
    problem_ = name + ": " + zip_strerror(archive_.handle());
    return false;
  }
  if (IsFolderEntry(status)) {
    problem_ = name + " is a folder";
    return false;
  }
  if ((status.valid & ZIP_STAT_SIZE) == 0) {
    problem_ = name + ": the archive does not give its size";
    return false;
  }
  size = status.size;
  return true;
}

DataPathKind ZipLayoutFiles::QueryDataPath(const Utf16* path) {
  if (!Opened()) return DataPathKind::MISSING;
  const std::string name = archive_.EntryName(path);
  zip_uint64_t index = 0;
  if (archive_.Find(name, index)) {
    zip_stat_t status;
    if (zip_stat_index(archive_.handle(), index, ZIP_FL_ENC_RAW, &status) == 0 &&
        IsFolderEntry(status)) {
      return DataPathKind::DIRECTORY;
    }
    return DataPathKind::FILE;
  }
  return archive_.HoldsFolder(name) ? DataPathKind::DIRECTORY : DataPathKind::MISSING;
}
