#pragma once
// The sparse images of a loaded layout, for package makers: each one's size
// as stored and what it expands to (the size the table counts).
#include <cstdint>
#include <string>
#include <vector>

#include "engine/data_file.h"
#include "engine/partition_table.h"

struct SparseImageFacts {
  std::string file;  // as PrintablePath gives it
  bool readable;     // false: problem says why it no longer opens
  uint64_t storedSize;
  uint64_t expandedSize;
  std::string problem;
};

// In table order, each file once; data files that are no sparse image are
// left out.
std::vector<SparseImageFacts> SparseImagesOf(const PartitionTable& table, DataFile& file);

// "sparse images:" and a line for each; empty when there is none.
std::string SparseImagesText(const std::vector<SparseImageFacts>& images);
