#pragma once
// Sends one partition's image to the boot loader in checksummed blocks.
#include <cstdint>

#include "engine/device_link.h"

bool SendPartition(uint32_t index, DeviceLink& link);
