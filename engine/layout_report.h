#pragma once
// The loaded layout as text for package makers: the table with the blocks
// each partition sends, and the layout block; or where a rejected flash.cfg
// went wrong. Lines end in LF.
#include <string>

#include "engine/layout_parser.h"
#include "engine/partition_table.h"
#include "engine/printable_text.h"

// Why a layout without partitions is refused, though the installer takes it:
// of the phone, or of several phones.
std::string EmptyLayoutWords(bool onePhone = true);

// "accepted: N partitions", the table and the total.
std::string LayoutTableText(const PartitionTable& table);
// The same without the first line and the empty one after it.
std::string PartitionRowsText(const PartitionTable& table);
// The 460-byte layout block with its checksum, as a hex dump.
std::string LayoutBlockText(const PartitionTable& table);
// "rejected: MESSAGE" and the line it came from.
std::string RejectedLayoutText(const LayoutDiagnostics& diagnostics);

// A data file path as flash.cfg gave it; "-" for none.
std::string PrintablePath(const Utf16* path);
// The flag keywords joined by "|" in bit order; "-" for none.
std::string FlagKeywordsText(PartitionFlags flags);
