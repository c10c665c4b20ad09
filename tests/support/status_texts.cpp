/*
 * Tabulates block statuses with the words expected for a full and for a shorter last block.
 */
#include "tests/support/status_texts.h"

// Status 1 has no row, since it accepts a block. The two texts differ only for status 3. The last
// three rows repeat the words of 0; 0x101 would pass for 1 if only its low byte were compared.
const std::vector<BlockStatusWords> BLOCK_STATUS_WORDS = {
    {0, "Partition unknown error", "Partition unknown error"},
    {2, "Partition CRC error", "Partition CRC error"},
    {3, "Partition receive CRC error", "Partition receive error"},
    {4, "Partition generic error", "Partition generic error"},
    {5, "Partition receive data error", "Partition receive data error"},
    {6, "Wrong block.", "Wrong block."},
    {7, "Wrong partition.", "Wrong partition."},
    {8, "Block is after end.", "Block is after end."},
    {9, "SI flash must have all sectors full.", "SI flash must have all sectors full."},
    {10, "flash write failed.", "flash write failed."},
    {11, "Partition unknown error", "Partition unknown error"},
    {0x101, "Partition unknown error", "Partition unknown error"},
    {0xFFFFFFFFu, "Partition unknown error", "Partition unknown error"},
};
