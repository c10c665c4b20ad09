#include "engine/image_report.h"

#include "engine/image_file.h"
#include "engine/layout_report.h"

std::vector<SparseImageFacts> SparseImagesOf(const PartitionTable& table, DataFile& file) {
  ImageFile image(file);
  std::vector<SparseImageFacts> images;
  for (uint32_t i = 0; i < table.count; ++i) {
    const PartitionEntry& entry = table.entries[i];
    if (entry.dataFile[0] == 0) continue;
    SparseImageFacts facts{PrintablePath(entry.dataFile), true, 0, 0, std::string()};
    bool seen = false;
    for (const SparseImageFacts& before : images) seen = seen || before.file == facts.file;
    if (seen) continue;
    if (!image.Open(entry.dataFile)) {
      facts.readable = false;
      facts.problem = image.ProblemText();
      images.push_back(facts);
      continue;
    }
    image.Size(facts.expandedSize);
    facts.storedSize = image.StoredSize();
    if (image.Sparse()) images.push_back(facts);
    image.Close();
  }
  return images;
}

std::string SparseImagesText(const std::vector<SparseImageFacts>& images) {
  std::string out;
  for (const SparseImageFacts& facts : images) {
    if (out.empty()) out = "sparse images:\n";
    out += "  " + facts.file + ": ";
    if (!facts.readable) {
      out += "cannot be read: " + facts.problem + "\n";
      continue;
    }
    out += "Android sparse image, " + std::to_string(facts.storedSize) + " bytes stored, " +
           std::to_string(facts.expandedSize) + " bytes expanded\n";
  }
  return out;
}
