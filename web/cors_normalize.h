#pragma once
// Normal forms of the policy's lists and of its maximum age.
#include <chrono>
#include <string>
#include <vector>

namespace web {

// Each entry trimmed and lower-cased; a repeat of an earlier entry is dropped.
std::vector<std::string> NormalizeCorsList(const std::vector<std::string>& entries);
// As above, then upper-cased.
std::vector<std::string> NormalizeCorsMethods(const std::vector<std::string>& methods);
// As above, then in canonical header case.
std::vector<std::string> NormalizeCorsHeaderNames(const std::vector<std::string>& names);

// Whole seconds in decimal, fraction dropped.
std::string MaxAgeText(std::chrono::nanoseconds max_age);

}  // namespace web
