/*
 * Brings the policy's lists and its maximum age into the normal forms described with each
 * function.
 */
#include "web/cors_normalize.h"

#include <algorithm>
#include <locale>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/trim.hpp>

#include "web/headers.h"

namespace web {

std::vector<std::string> NormalizeCorsList(const std::vector<std::string>& entries) {
  // The classic locale keeps trimming and case changes independent of the process locale.
  const std::locale& c_locale = std::locale::classic();
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (const auto& entry : entries) {
    std::string value =
        boost::algorithm::to_lower_copy(boost::algorithm::trim_copy(entry, c_locale), c_locale);
    // Repeats are compared after trimming and lower-casing, so " GET" and "get" count as one
    // entry; the first one seen is kept.
    if (std::find(out.begin(), out.end(), value) == out.end()) out.push_back(std::move(value));
  }
  return out;
}

std::vector<std::string> NormalizeCorsMethods(const std::vector<std::string>& methods) {
  auto out = NormalizeCorsList(methods);
  // Upper-casing comes after the repeats are removed, so "Get" and "get" give a single "GET".
  for (auto& m : out) boost::algorithm::to_upper(m, std::locale::classic());
  return out;
}

std::vector<std::string> NormalizeCorsHeaderNames(const std::vector<std::string>& names) {
  auto out = NormalizeCorsList(names);
  for (auto& n : out) n = CanonicalHeaderName(n);
  return out;
}

std::string MaxAgeText(std::chrono::nanoseconds max_age) {
  // duration_cast truncates toward zero: 90.9 s gives "90" and -1.5 s gives "-1".
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(max_age).count());
}

}  // namespace web
