#include "engine/partition_table.h"

PartitionTable LoadedPartitionTable;
