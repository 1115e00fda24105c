/*
 * Builds the request log line from plain fields. It adds a per-thread cache of the stamp text,
 * status and method colours, and escaped path and query text, then appends one line for each
 * private error and its meta.
 */
#include "web/log_line.h"

#include <ctime>
#include <iterator>

#include <fmt/format.h>

#include "base/duration.h"
#include "base/output.h"
#include "web/quote.h"

namespace web {
namespace {

using namespace std::chrono_literals;

// Every request needs the stamp; formatting local time each time is the dearest part of the
// line, so each thread keeps the text of the last second it wrote.
void AppendStamp(std::string& out, std::chrono::system_clock::time_point when) {
  struct Cache {
    // -1 matches no real second, so the first call on a thread always formats.
    std::time_t second = -1;
    std::string text;
  };
  thread_local Cache cache;
  std::time_t second = std::chrono::system_clock::to_time_t(when);
  if (second != cache.second || cache.text.empty()) {
    cache.text = base::LocalStampDashed(when);
    cache.second = second;
  }
  out.append(cache.text);
}

}  // namespace

std::string_view StatusColour(int status) {
  // 2xx gets one colour, 1xx and 3xx share one, 4xx gets another, and everything else, including
  // 5xx and values out of range, gets the last.
  if (status >= 200 && status < 300) return "\x1b[97;42m";
  if ((status >= 100 && status < 200) || (status >= 300 && status < 400)) return "\x1b[90;47m";
  if (status >= 400 && status < 500) return "\x1b[90;43m";
  return "\x1b[97;41m";
}

std::string_view MethodColour(std::string_view method) {
  if (method == "GET") return "\x1b[97;44m";
  if (method == "POST") return "\x1b[97;46m";
  if (method == "PUT") return "\x1b[90;43m";
  if (method == "DELETE") return "\x1b[97;41m";
  if (method == "PATCH") return "\x1b[97;42m";
  if (method == "HEAD") return "\x1b[97;45m";
  if (method == "OPTIONS") return "\x1b[90;47m";
  // Unknown methods get the reset sequence, which leaves them uncoloured.
  return kColourReset;
}

bool UseColour(std::optional<std::string_view> term, bool stdout_is_terminal) {
  // An unset TERM compares unequal to "dumb", so it still allows colour.
  return stdout_is_terminal && term != "dumb";
}

std::string RequestLogLine(const LogLineFields& f) {
  auto latency = f.latency;
  // Latency over a minute is cut to whole seconds, so 61.7 s is shown as 61 s.
  if (latency > 60s) latency = std::chrono::duration_cast<std::chrono::seconds>(latency);

  // The size is a guess made up front to avoid regrowing; a wrong guess only costs an extra
  // allocation.
  std::size_t size = 128 + f.path.size() + f.raw_query.size();
  for (const auto& e : f.errors) size += 16 + e.text.size() + (e.meta ? 12 + e.meta->size() : 0);
  std::string out;
  out.reserve(size);
  auto it = std::back_inserter(out);

  out.append(kRequestLogPrefix);
  AppendStamp(out, f.time);
  out.append(" |");
  if (f.colour) out.append(StatusColour(f.status));
  // fmt counts widths in characters, so a latency in µs lines up with one in ms.
  fmt::format_to(it, " {:>3} ", f.status);
  if (f.colour) out.append(kColourReset);
  fmt::format_to(it, "| {:>13} | {:>15} |", base::DurationText(latency), f.client_ip);
  if (f.colour) out.append(MethodColour(f.method));
  fmt::format_to(it, " {:<7} ", f.method);
  if (f.colour) out.append(kColourReset);
  out.append(" \"");
  AppendEscaped(out, f.path);
  if (!f.raw_query.empty()) {
    out.push_back('?');
    AppendEscaped(out, f.raw_query);
  }
  out.append("\"\n");

  int number = 0;
  for (const auto& e : f.errors) {
    // Numbering counts only the errors that are printed, so the first private error is #01 even if
    // others come before it.
    if (e.kind != ErrorKind::Private) continue;
    fmt::format_to(it, "Error #{:02}: {}\n", ++number, e.text);
    if (e.meta) fmt::format_to(it, "     Meta: {}\n", *e.meta);
  }
  return out;
}

}  // namespace web
