#pragma once
// UTF-8 text in the system's UTF-16.
#include <cstddef>
#include <string>

// An ill-formed byte becomes U+FFFD.
std::wstring WideFromUtf8(const char* text, size_t length);

inline std::wstring WideFromUtf8(const std::string& text) {
  return WideFromUtf8(text.data(), text.size());
}
