#pragma once
// 8-bit text as a terminal shows it.
#include <cstddef>
#include <string>

// 8-bit text as it stands, except bytes a terminal would not show as themselves.
std::string PrintableText(const char* text, size_t length);
