#pragma once
// One line of the request log, built from plain values so that its form can be checked
// without a server.
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "web/context.h"

namespace web {

inline constexpr std::string_view kRequestLogPrefix = "[EVENTS] ";
inline constexpr std::string_view kColourReset = "\x1b[0m";

struct LogLineFields {
  std::chrono::system_clock::time_point time;  // when the chain returned
  std::chrono::nanoseconds latency{0};
  int status = 0;
  std::string_view method;
  std::string_view client_ip;
  std::string_view path;       // decoded
  std::string_view raw_query;  // shown after "?" when not empty
  std::span<const RecordedError> errors;  // only the private kind is printed
  bool colour = false;
};

// The whole line with its trailing line feed, and one more line per private error (and per
// error's meta).
std::string RequestLogLine(const LogLineFields& fields);

std::string_view StatusColour(int status);
std::string_view MethodColour(std::string_view method);

// Colour is used only on a terminal, and never when TERM is exactly "dumb".
bool UseColour(std::optional<std::string_view> term, bool stdout_is_terminal);

}  // namespace web
