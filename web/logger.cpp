#include "web/logger.h"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "base/os.h"
#include "base/output.h"
#include "web/log_line.h"

namespace web {
namespace {

asio::awaitable<void> LogRequest(Context& c, bool colour) {
  auto start = std::chrono::steady_clock::now();
  // The request outlives the chain, so views of it stay valid.
  std::string_view path = c.Path();
  std::string_view query = c.RawQuery();

  co_await c.Next();

  LogLineFields fields;
  fields.time = std::chrono::system_clock::now();
  fields.latency = std::chrono::steady_clock::now() - start;
  fields.status = c.StatusCode();
  fields.method = c.Method();
  fields.client_ip = c.ClientIP();
  fields.path = path;
  fields.raw_query = query;
  fields.errors = c.Errors();
  fields.colour = colour;
  base::Write(base::Stream::Out, RequestLogLine(fields));
}

}  // namespace

Handler NewRequestLog() {
  const char* term = std::getenv("TERM");
  bool colour = UseColour(term ? std::optional<std::string_view>(term) : std::nullopt,
                          base::os::StdoutIsTerminal());
  // The coroutine takes its state as parameters: a capturing lambda coroutine would keep a
  // pointer to the closure in its frame.
  return [colour](Context& c) { return LogRequest(c, colour); };
}

}  // namespace web
