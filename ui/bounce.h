#pragma once
// One step of the progress page's activity bar: it runs up to the maximum and
// back down to 0, 50 units per tick.
#include <cstdint>

constexpr uint32_t BOUNCE_STEP = 50;

void BounceStep(uint32_t maximum, uint32_t& position, bool& rising);
