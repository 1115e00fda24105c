#include "base/duration.h"

#include <cstdint>

#include <fmt/format.h>

// Neither std::chrono nor fmt writes this mixed-unit form (fmt prints one unit, "61900ms"),
// so it is written here.
namespace base {
namespace {

// `value` counts units of 10^-digits; writes the whole part, then the fraction without its
// trailing zeros.
void AppendScaled(std::string& out, std::uint64_t value, int digits) {
  std::uint64_t scale = 1;
  for (int i = 0; i < digits; ++i) scale *= 10;
  fmt::format_to(std::back_inserter(out), "{}", value / scale);
  std::uint64_t frac = value % scale;
  if (frac == 0) return;
  while (frac % 10 == 0) {
    frac /= 10;
    --digits;
  }
  fmt::format_to(std::back_inserter(out), ".{:0{}}", frac, digits);
}

}  // namespace

std::string DurationText(std::chrono::nanoseconds d) {
  std::int64_t n = d.count();
  if (n == 0) return "0s";
  std::string out;
  // Unsigned magnitude, so that the most negative value has one too.
  std::uint64_t u = static_cast<std::uint64_t>(n);
  if (n < 0) {
    out.push_back('-');
    u = ~u + 1;
  }
  if (u < 1'000) {
    fmt::format_to(std::back_inserter(out), "{}ns", u);
  } else if (u < 1'000'000) {
    AppendScaled(out, u, 3);
    out.append("\u00b5s");
  } else if (u < 1'000'000'000) {
    AppendScaled(out, u, 6);
    out.append("ms");
  } else {
    std::uint64_t secs = u / 1'000'000'000;
    std::uint64_t hours = secs / 3600;
    std::uint64_t minutes = secs / 60 % 60;
    if (hours > 0) fmt::format_to(std::back_inserter(out), "{}h", hours);
    if (hours > 0 || minutes > 0) fmt::format_to(std::back_inserter(out), "{}m", minutes);
    AppendScaled(out, secs % 60 * 1'000'000'000 + u % 1'000'000'000, 9);
    out.push_back('s');
  }
  return out;
}

}  // namespace base
