#pragma once
#include <functional>
#include <optional>
#include <string>

namespace pg {

// A variable's value by its exact name, or nullopt when it is not present at all.
using Environment = std::function<std::optional<std::string>(const char* name)>;

// The process environment, read at the moment of the call.
std::optional<std::string> ProcessEnvironment(const char* name);

}  // namespace pg
