#include "platform/zip/zip_archive.h"

namespace {

constexpr char CONFIG_NAME[] = "flash.cfg";

// The one folder every entry lies in, with its '/'; empty when there is none.
std::string TopFolder(zip_t* archive) {
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  std::string top;
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (name == nullptr) continue;
    const std::string entry = name;
    const size_t slash = entry.find('/');
    if (slash == std::string::npos) return std::string();
    const std::string folder = entry.substr(0, slash + 1);
    if (top.empty()) top = folder;
    if (folder != top) return std::string();
  }
  return top;
}

}  // namespace

std::string ZipErrorWords(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string words = zip_error_strerror(&error);
  zip_error_fini(&error);
  return words;
}

bool ZipArchive::Open(const std::string& path, std::string& problem) {
  Close();
  int code = 0;
  archive_ = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (archive_ == nullptr) {
    problem = path + ": " + ZipErrorWords(code);
    return false;
  }
  root_.clear();
  zip_uint64_t index = 0;
  if (!Find(CONFIG_NAME, index)) root_ = TopFolder(archive_);
  return true;
}

void ZipArchive::Close() {
  if (archive_ != nullptr) zip_discard(archive_);
  archive_ = nullptr;
}

std::string ZipArchive::EntryName(const Utf16* path) const {
  std::string name;
  for (; *path != 0; ++path) {
    const char c = static_cast<char>(*path);
    name.push_back(c == '\\' ? '/' : c);
  }
  while (name.compare(0, 2, "./") == 0) name.erase(0, 2);
  return root_ + name;
}

bool ZipArchive::Find(const std::string& name, zip_uint64_t& index) const {
  const zip_int64_t found = zip_name_locate(archive_, name.c_str(), ZIP_FL_ENC_RAW);
  if (found < 0) return false;
  index = static_cast<zip_uint64_t>(found);
  return true;
}

bool ZipArchive::HoldsFolder(const std::string& name) const {
  const std::string folder = name.empty() || name.back() == '/' ? name : name + "/";
  const zip_int64_t count = zip_get_num_entries(archive_, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* entry = zip_get_name(archive_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (entry != nullptr && std::string(entry).compare(0, folder.size(), folder) == 0) return true;
  }
  return false;
}

bool IsZipArchive(const std::string& path) {
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (archive == nullptr) return false;
  zip_discard(archive);
  return true;
}
