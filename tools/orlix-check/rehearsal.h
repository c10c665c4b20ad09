#pragma once
// A rehearsal: the whole installation of a loaded package by orlix-flash
// against the virtual phone, and what the phone received held against what
// the package means, with the time a real link would take.
#include <string>

#include "engine/data_file.h"
#include "engine/partition_table.h"

// About what the phone's USB serial link carries, the pace the several-phone
// benchmark gives its phones.
constexpr double REHEARSAL_RATE_MB_S = 20.0;

struct RehearsalSetup {
  std::string package;  // what orlix-flash is given: a folder or a zip, absolute
  std::string flashProgram;
  std::string phoneProgram;
  double rateMBs = REHEARSAL_RATE_MB_S;
};

// The program named by the environment variable, else the one beside this
// program, else the name for PATH; absolute where a path was given, so that
// it holds after the package folder becomes the current directory.
std::string RehearsalProgram(const char* name, const char* variable);

// data reads the package's data files as the loader named them. Prints the
// verdict, the layout as the phone saw it and the time; 0 when the phone
// received every partition as the package means it, 1 otherwise.
int Rehearse(const PartitionTable& table, DataFile& data, const RehearsalSetup& setup);
