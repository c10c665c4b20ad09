#pragma once
// 8-bit text as the installer widens it: each byte the unit of its value.
#include <string>

inline std::u16string Widen(const std::string& text) {
  std::u16string wide;
  for (unsigned char c : text) wide.push_back(c);
  return wide;
}
