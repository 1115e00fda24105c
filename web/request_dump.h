#pragma once
// The texts of the recovery middleware's reports: the request head and the three report
// forms.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "web/request.h"

namespace web {

// The request line, "Host" first, then the other headers sorted by canonical name (stable
// for repeated names), each line ending with CR LF, and an empty line. Credentials are
// masked: "Authorization: *", "Proxy-Authorization: *", "Cookie: *".
std::string RequestHead(const Request& request);

// A failure that escaped the chain. `head` is given in debug mode only.
std::string FailureReport(std::chrono::system_clock::time_point when, std::string_view failure,
                          std::optional<std::string_view> head, std::string_view stack);

// A failure caused by a client that went away.
std::string BrokenConnectionReport(std::string_view failure, std::string_view head);

// Standard error, in red, after two line feeds and the local date and time; the codes are
// written whether or not standard error is a terminal.
void WriteRecoveryReport(std::string_view text);

}  // namespace web
