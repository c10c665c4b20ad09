#pragma once
// Sizes, rates and the totals of a transfer in words: one form for both front
// ends and their logs.
#include <cstdint>
#include <string>

// "211.8 MB": decimal megabytes with one decimal.
std::string MegabytesText(uint64_t bytes);
// "28.3 MB/s".
std::string RateText(double bytesPerSecond);
// "Sent 211.8 MB in 7.5 s, 28.3 MB/s on average."; without the rate for 0 ms.
std::string TotalsText(uint64_t bytes, uint64_t milliseconds);
