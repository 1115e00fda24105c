#pragma once
#include <string_view>

namespace base {

// A fatal error at start: the message and the call stack on standard error, then the
// process ends with status 2.
[[noreturn]] void Fatal(std::string_view message);

}  // namespace base
