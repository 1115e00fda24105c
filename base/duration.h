#pragma once
#include <chrono>
#include <string>

namespace base {

// A duration as text: "0s", "999ns", "1.5µs", "2ms", "59.9s", "1m1s", "1h0m0.5s".
// Fractions carry up to nine digits without trailing zeros; a negative duration gets "-".
std::string DurationText(std::chrono::nanoseconds d);

}  // namespace base
