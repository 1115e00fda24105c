/*
 * Opens a PostgreSQL connection without blocking the executor. The host is resolved with Asio,
 * racing an optional deadline, and the addresses are handed to libpq as hostaddr so that it does
 * no lookup of its own. libpq's non-blocking start is then driven by awaiting readability or
 * writability of its socket between PQconnectPoll steps. Any failure yields a Connected holding
 * only a message.
 */
#include "pg/connect.h"

#include <set>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "pg/messages.h"
#include "pg/socket_watch.h"

namespace pg {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

namespace {

// Completions come back as (error_code, result) tuples instead of exceptions, so resolver errors
// and timer cancellation are handled as values.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

struct Resolved {
  std::vector<std::string> addresses;
  std::optional<std::string> error;
};

asio::awaitable<Resolved> ResolveNow(const std::string& host, const std::string& port) {
  tcp::resolver resolver(co_await asio::this_coro::executor);
  // numeric_service makes the port string a number, never looked up as a service name.
  auto [ec, results] = co_await resolver.async_resolve(host, port, tcp::resolver::numeric_service, kNoThrow);
  Resolved out;
  if (ec) {
    out.error = "could not translate host name \"" + host + "\" to address: " + ec.message();
    co_return out;
  }
  // Repeated addresses are dropped in first-seen order, so libpq tries each address once.
  std::set<std::string> seen;
  for (const auto& entry : results) {
    std::string address = entry.endpoint().address().to_string();
    if (seen.insert(address).second) out.addresses.push_back(address);
  }
  if (out.addresses.empty()) out.error = "host name \"" + host + "\" has no address";
  co_return out;
}

asio::awaitable<Resolved> TimeOut(Clock::time_point deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  co_await timer.async_wait(kNoThrow);
  co_return Resolved{{}, "timeout expired"};
}

// libpq would call getaddrinfo itself, blocking the I/O thread; it gets addresses instead,
// with the name kept for its messages.
asio::awaitable<Resolved> Resolve(const std::string& host, const std::string& port,
                                  std::optional<Clock::time_point> deadline) {
  if (!deadline) co_return co_await ResolveNow(host, port);
  // The || operator completes with whichever finishes first and cancels the other; index 0 is the
  // resolution and 1 the timeout.
  auto first = co_await (ResolveNow(host, port) || TimeOut(*deadline));
  co_return first.index() == 0 ? std::get<0>(std::move(first)) : std::get<1>(std::move(first));
}

std::string Joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += ',';
    out += p;
  }
  return out;
}

void IgnoreNotice(void*, const PGresult*) {}

}  // namespace

asio::awaitable<Connected> Connect(const ConnectConfig& config) {
  auto executor = co_await asio::this_coro::executor;
  std::optional<Clock::time_point> deadline;
  // The deadline is fixed once, so resolution and every socket wait share one budget rather than
  // each getting the full timeout.
  if (config.timeout) deadline = Clock::now() + *config.timeout;

  std::vector<std::pair<std::string, std::string>> keywords = config.keywords;
  if (!config.host.empty() && config.host.front() == '/') {
    keywords.emplace_back("host", config.host);  // a local socket: nothing to resolve
  } else {
    Resolved resolved = co_await Resolve(config.host, config.port, deadline);
    if (resolved.error) co_return Connected{nullptr, std::move(resolved.error)};
    // One host entry per address: libpq tries them in order.
    keywords.emplace_back("host", Joined(std::vector<std::string>(resolved.addresses.size(), config.host)));
    keywords.emplace_back("hostaddr", Joined(resolved.addresses));
  }

  // These are null-terminated arrays for PQconnectStartParams. The c_str pointers stay valid
  // because keywords is not changed after this.
  std::vector<const char*> keys, values;
  for (const auto& [k, v] : keywords) {
    keys.push_back(k.c_str());
    values.push_back(v.c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);

  // With expand_dbname 0, a dbname value is taken literally and never parsed as a connection
  // string.
  ConnHandle conn(PQconnectStartParams(keys.data(), values.data(), 0));
  if (!conn) co_return Connected{nullptr, "out of memory while connecting"};
  if (PQstatus(conn.get()) == CONNECTION_BAD) co_return Connected{nullptr, ConnError(conn.get())};
  // Server notices would otherwise go to standard error.
  PQsetNoticeReceiver(conn.get(), &IgnoreNotice, nullptr);

  // Starting as if the last poll asked to write follows libpq's non-blocking connect protocol, so
  // the first wait is for writability.
  PostgresPollingStatusType poll = PGRES_POLLING_WRITING;
  while (poll != PGRES_POLLING_OK) {
    if (poll == PGRES_POLLING_FAILED) co_return Connected{nullptr, ConnError(conn.get())};
    // libpq may have opened another socket, possibly under the same number: watch it anew.
    SocketWatch watch(PQsocket(conn.get()));
    if (!watch.Attach(executor)) {
      co_return Connected{nullptr, "cannot watch the socket: " + watch.error().message()};
    }
    if (deadline) watch.SetDeadline(*deadline);
    Ready ready = poll == PGRES_POLLING_READING ? co_await watch.Readable() : co_await watch.Writable();
    if (ready == Ready::kTimeout) {
      co_return Connected{nullptr, "connection to server at \"" + config.host + "\", port " +
                                       config.port + " failed: timeout expired"};
    }
    if (ready == Ready::kError) co_return Connected{nullptr, "cannot wait for the socket"};
    poll = PQconnectPoll(conn.get());
  }
  // In non-blocking mode, later sends and flushes return instead of waiting on the socket.
  if (PQsetnonblocking(conn.get(), 1) != 0) co_return Connected{nullptr, ConnError(conn.get())};
  co_return Connected{std::move(conn), std::nullopt};
}

}  // namespace pg
