#include "platform/zip/zip_data_file.h"

bool ZipDataFile::Open(const Utf16* path) {
  Close();
  problem_.clear();
  if (archive_.handle() == nullptr && !archive_.Open(path_, problem_)) return false;
  const std::string name = archive_.EntryName(path);
  zip_uint64_t index = 0;
  zip_stat_t status;
  if (!archive_.Find(name, index)) {
    problem_ = name + ": not in the archive";
    return false;
  }
  if (zip_stat_index(archive_.handle(), index, ZIP_FL_ENC_RAW, &status) != 0 ||
      (file_ = zip_fopen_index(archive_.handle(), index, 0)) == nullptr) {
    problem_ = zip_strerror(archive_.handle());
    return false;
  }
  size_ = (status.valid & ZIP_STAT_SIZE) != 0 ? status.size : 0;
  position_ = 0;
  stored_ =
      (status.valid & ZIP_STAT_COMP_METHOD) != 0 && status.comp_method == ZIP_CM_STORE &&
      ((status.valid & ZIP_STAT_ENCRYPTION_METHOD) == 0 || status.encryption_method == ZIP_EM_NONE);
  return true;
}

bool ZipDataFile::Size(uint64_t& size) {
  size = size_;
  return true;
}

// zip_fread delivers less than asked only at the end of the entry. The
// library checks the entry's CRC once a read finds that end, so a read that
// takes the last byte asks for one more.
bool ZipDataFile::Read(uint8_t* buffer, uint32_t length) {
  uint32_t done = 0;
  while (done < length) {
    const zip_int64_t got = zip_fread(file_, buffer + done, length - done);
    if (got <= 0) {
      problem_ = got < 0 ? zip_file_strerror(file_) : "the entry ended early";
      return false;
    }
    done += static_cast<uint32_t>(got);
  }
  position_ += length;
  if (position_ < size_) return true;
  uint8_t beyond;
  const zip_int64_t got = zip_fread(file_, &beyond, 1);
  if (got < 0) problem_ = zip_file_strerror(file_);
  if (got > 0) problem_ = "the entry holds more than the archive says";
  return got == 0;
}

// A stored entry seeks; an inflated one is read through.
bool ZipDataFile::Skip(uint64_t length) {
  if (!stored_) return DataFile::Skip(length);
  if (zip_fseek(file_, static_cast<zip_int64_t>(length), SEEK_CUR) == 0) {
    position_ += length;
    return true;
  }
  problem_ = zip_file_strerror(file_);
  return false;
}

void ZipDataFile::Close() {
  if (file_ != nullptr) zip_fclose(file_);
  file_ = nullptr;
}
