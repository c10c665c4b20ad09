#include "engine/image_layout_files.h"

#include "engine/layout_report.h"

bool ImageLayoutFiles::MeasureDataFile(const Utf16* path, uint64_t& size) {
  problem_.clear();
  malformed_ = false;
  if (!files_.MeasureDataFile(path, size)) return false;
  if (!image_.Open(path)) {
    malformed_ = image_.Malformed();
    const std::string words = image_.ProblemText();
    problem_ = PrintablePath(path) + (words.empty() ? std::string() : ": " + words);
    return false;
  }
  const bool measured = image_.Size(size);
  image_.Close();
  return measured;
}
