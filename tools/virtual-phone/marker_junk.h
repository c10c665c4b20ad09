#pragma once
// Junk for the line before a marker. It opens with a broken start of the
// marker and never ends in a beginning of it: the installer's matcher drops
// the byte that breaks a partial match, so such an ending would hide the
// marker itself. It never holds the whole marker either.
#include <cstdint>
#include <vector>

std::vector<uint8_t> MarkerJunk(const char (&marker)[4], uint32_t count, uint32_t seed);
