#pragma once
#include <string>
#include <string_view>

namespace sql {

// The text between double quotes, with backslash escapes for quotes, backslashes and
// control bytes, so that a name in a message shows exactly what was asked for.
std::string Quote(std::string_view text);

}  // namespace sql
