#pragma once
// The summary writes each byte of a name or text as the character of the same
// code; this turns such a string, as nlohmann/json parsed it, back into bytes.
#include <nlohmann/json.hpp>
#include <string>

// A character beyond U+00FF stands for no byte: it fails the test.
std::string SummaryBytes(const nlohmann::ordered_json& text);
