#pragma once
#include <string>

namespace pg {

// The shortest text that reads back as the same double, %g-like: exponent form (mantissa,
// 'e', sign, at least two digits) when the decimal exponent is below -4 or at least 6.
// NaN is "NaN", the infinities "+Inf" and "-Inf".
std::string FloatText(double value);

}  // namespace pg
