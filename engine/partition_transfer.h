#pragma once
// Sends one partition's image to the boot loader in checksummed blocks.
#include <cstdint>

#include "engine/install_session.h"

// The partition at index of the session's table; true at once when it has no
// data. Every accepted block is reported to the front end.
bool SendPartition(InstallSession& session, uint32_t index);
