#pragma once
#include <cstdint>
#include <string_view>

namespace sql {

// An optional sign and decimal digits, nothing else, within the signed 64-bit range.
bool ParseInt64(std::string_view text, std::int64_t& out);

}  // namespace sql
