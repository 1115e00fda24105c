/*
 * Renders the texts of the recovery reports and sends them to standard error. RequestHead gives
 * the request head with credential values masked. FailureReport and BrokenConnectionReport wrap a
 * failure's text and the head, the first also a stamp and the stack, each ending with kReset.
 * WriteRecoveryReport logs one such text behind kReportPrefix.
 */
#include "web/request_dump.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include <fmt/format.h>

#include "base/output.h"
#include "web/headers.h"

namespace web {
namespace {

// The line logger's prefix: its stamp follows.
constexpr std::string_view kReportPrefix = "\n\n\x1b[31m";
constexpr std::string_view kReset = "\x1b[0m";

bool IsCredential(std::string_view canonical) {
  return canonical == "Authorization" || canonical == "Proxy-Authorization" || canonical == "Cookie";
}

}  // namespace

std::string RequestHead(const Request& r) {
  std::string out;
  auto it = std::back_inserter(out);
  fmt::format_to(it, "{} {} HTTP/{}.{}\r\n", r.method, r.target, r.major, r.minor);
  // An absolute target already names its host in the request line.
  if (!r.absolute_target && !r.host.empty()) fmt::format_to(it, "Host: {}\r\n", r.host);

  struct Line {
    std::string name;
    std::string_view value;
  };
  std::vector<Line> lines;
  for (const auto& field : r.headers.All()) {
    if (EqualFoldAscii(field.name, "Host")) continue;  // shown first, or not at all
    lines.push_back({CanonicalHeaderName(field.name), field.value});
  }
  // Stable, so repeated fields with one name keep their received order.
  std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.name < b.name; });
  for (const auto& line : lines) {
    // Names are compared after canonicalising, so a field received as "cookie" is masked too.
    fmt::format_to(it, "{}: {}\r\n", line.name, IsCredential(line.name) ? "*" : line.value);
  }
  out.append("\r\n");
  return out;
}

std::string FailureReport(std::chrono::system_clock::time_point when, std::string_view failure,
                          std::optional<std::string_view> head, std::string_view stack) {
  std::string out = fmt::format("[Recovery] {} failure caught:\n", base::LocalStampDashed(when));
  if (head) fmt::format_to(std::back_inserter(out), "{}\n", *head);
  fmt::format_to(std::back_inserter(out), "{}\n{}{}", failure, stack, kReset);
  return out;
}

std::string BrokenConnectionReport(std::string_view failure, std::string_view head) {
  return fmt::format("{}\n{}{}", failure, head, kReset);
}

void WriteRecoveryReport(std::string_view text) {
  base::LogLine(base::Stream::Err, kReportPrefix, text);
}

}  // namespace web
