/*
 * Table-driven checks of base::DurationText. Each case gives a signed nanosecond count and the
 * exact text expected, covering zero, the lower boundary of each unit, fractions with trailing
 * zeros dropped, the hours-minutes-seconds form from one minute up, negative values and both int64
 * extremes.
 */
#include "base/duration.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace {

using std::chrono::nanoseconds;

struct DurationCase {
  // Passed as std::chrono::nanoseconds, so this is the raw count with its sign.
  std::int64_t ns;
  const char* text;
};

class DurationTextTest : public testing::TestWithParam<DurationCase> {};

TEST_P(DurationTextTest, WritesTheExpectedText) {
  EXPECT_EQ(base::DurationText(nanoseconds(GetParam().ns)), GetParam().text);
}

// The extremes leave no room for overflow: 9223372036854775807 ns is 2562047 h (9223369200 s),
// plus 47 m and 16.854775807 s. The minimum is one nanosecond larger in magnitude, and that
// magnitude does not fit in int64.
INSTANTIATE_TEST_SUITE_P(
    Table, DurationTextTest,
    testing::Values(
        DurationCase{0, "0s"},
        DurationCase{1, "1ns"},
        DurationCase{999, "999ns"},
        // Unit boundaries: each unit starts at exactly one of itself.
        DurationCase{1'000, "1\u00b5s"},
        DurationCase{1'500, "1.5\u00b5s"},
        DurationCase{1'001, "1.001\u00b5s"},
        DurationCase{999'999, "999.999\u00b5s"},
        DurationCase{1'000'000, "1ms"},
        DurationCase{1'234'567, "1.234567ms"},
        DurationCase{1'000'000'000, "1s"},
        DurationCase{1'000'000'001, "1.000000001s"},
        // Zeros inside the fraction stay; only trailing ones go.
        DurationCase{5'050'000'000, "5.05s"},
        DurationCase{59'900'000'000, "59.9s"},
        DurationCase{60'000'000'000, "1m0s"},
        DurationCase{61'000'000'000, "1m1s"},
        DurationCase{61'900'000'000, "1m1.9s"},
        DurationCase{3'599'000'000'000, "59m59s"},
        DurationCase{3'600'000'000'000, "1h0m0s"},
        DurationCase{3'600'500'000'000, "1h0m0.5s"},
        DurationCase{90'061'000'000'000, "25h1m1s"},
        DurationCase{-1'500, "-1.5\u00b5s"},
        DurationCase{-61'000'000'000, "-1m1s"},
        DurationCase{std::numeric_limits<std::int64_t>::max(), "2562047h47m16.854775807s"},
        DurationCase{std::numeric_limits<std::int64_t>::min(), "-2562047h47m16.854775808s"}));

}  // namespace
