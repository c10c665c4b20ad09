#pragma once
// Folders for one test's files, under the system's temporary folder.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// A new empty folder, unique in the run; empty path when none can be made.
std::filesystem::path MakeScratchFolder(const std::string& prefix);

bool WriteFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
bool ReadFileBytes(const std::filesystem::path& path, std::vector<uint8_t>& bytes);
