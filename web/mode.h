#pragma once
// The HTTP layer's mode, fixed from EVENTS_MODE before main runs: "debug" (also when the
// variable is unset or empty), "release" or "test". Any other value is fatal.
#include <string_view>

namespace web {

enum class Mode { Debug, Release, Test };

inline constexpr std::string_view kModeVariable = "EVENTS_MODE";
inline constexpr std::string_view kDebugPrefix = "[EVENTS-debug] ";

Mode CurrentMode();
bool IsDebugging();

// Parses the variable's value; nullopt-like false for a value that is not accepted.
bool ParseMode(const char* value, Mode& mode);

// Debug notices: the prefix in front of the whole text, a line feed added when missing,
// standard output, printed in debug mode only.
void DebugPrint(std::string_view text);

}  // namespace web
