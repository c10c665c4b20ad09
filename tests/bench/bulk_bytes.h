#pragma once
// Bulk bytes for the benchmarks' raw and stop-and-wait runs: deterministic, and
// never the pseudo-terminal sink's command end '!'.
#include <cstdint>

void FillBulk(uint8_t* bytes, uint32_t count);
