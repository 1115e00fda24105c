/*
 * Opens a listening TCP socket and spreads the connections it accepts across event loops, each run
 * by one thread. Listen parses the address and builds the acceptor on the first loop, which State
 * creates up front. Serve then adds loops up to the thread count and holds a work guard on each so
 * that idle loops keep running. It starts the accept coroutine on the first loop, runs the other
 * loops on new threads and the first on the calling thread. When the accept coroutine ends it
 * calls Stop, which stops every loop under the mutex, so Serve returns.
 */
#include "web/server.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "base/duration.h"
#include "base/output.h"

namespace web {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

// Errors after which accepting can go on once the system has recovered.
bool IsTemporaryAcceptError(const error_code& ec) {
  namespace errc = boost::system::errc;
  // Only these errors lead to a retry after a pause; any other accept error ends the accept loop
  // and so the whole Serve.
  return ec == errc::too_many_files_open || ec == errc::too_many_files_open_in_system ||
         ec == errc::no_buffer_space || ec == errc::not_enough_memory ||
         ec == errc::connection_aborted || ec == errc::interrupted ||
         ec == errc::resource_unavailable_try_again || ec == errc::connection_reset ||
         ec == errc::protocol_error || ec == errc::timed_out;
}

// An IPv6 address is bracketed so the port's colon cannot be read as part of it, e.g.
// "[::1]:3020".
std::string EndpointText(const tcp::endpoint& endpoint) {
  if (endpoint.address().is_v6()) {
    return fmt::format("[{}]:{}", endpoint.address().to_string(), endpoint.port());
  }
  return fmt::format("{}:{}", endpoint.address().to_string(), endpoint.port());
}

struct ListenResult {
  std::optional<tcp::acceptor> acceptor;
  std::string error;
};

// Host and port of "host:port"; an empty host means every interface.
ListenResult ListenOn(asio::io_context& io, std::string_view address) {
  ListenResult result;
  // rfind keeps the colons of an IPv6 host in the host part: "[::1]:80" gives host "[::1]",
  // unbracketed below to "::1", and port "80". Without any colon the whole text is the port and
  // the host is empty.
  auto colon = address.rfind(':');
  std::string host(address.substr(0, colon == std::string_view::npos ? 0 : colon));
  std::string port_text(colon == std::string_view::npos ? address : address.substr(colon + 1));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  unsigned port = 0;
  try {
    // stoul throws on text that does not begin with a number, such as an empty port; that is
    // reported as an unknown port.
    port = static_cast<unsigned>(std::stoul(port_text));
  } catch (const std::exception&) {
    result.error = fmt::format("listen tcp {}: unknown port", address);
    return result;
  }

  // Resetting the acceptor is what tells Listen that opening failed.
  auto fail = [&](const char* call, const error_code& ec) {
    result.acceptor.reset();
    result.error = fmt::format("listen tcp {}: {}: {}", address, call, ec.message());
  };

  error_code ec;
  tcp::endpoint endpoint;
  bool dual_stack = false;
  if (host.empty()) {
    // An empty host binds the IPv6 any-address; v6_only is switched off below so the same socket
    // also takes IPv4 connections.
    endpoint = tcp::endpoint(tcp::v6(), static_cast<unsigned short>(port));
    dual_stack = true;
  } else {
    auto ip = asio::ip::make_address(host, ec);
    if (ec) {
      result.error = fmt::format("listen tcp {}: lookup {}: no such host", address, host);
      return result;
    }
    endpoint = tcp::endpoint(ip, static_cast<unsigned short>(port));
  }

  result.acceptor.emplace(io);
  result.acceptor->open(endpoint.protocol(), ec);
  if (ec && dual_stack) {
    // No IPv6 on this machine: every IPv4 interface then.
    endpoint = tcp::endpoint(tcp::v4(), static_cast<unsigned short>(port));
    dual_stack = false;
    result.acceptor->open(endpoint.protocol(), ec);
  }
  if (ec) {
    fail("socket", ec);
    return result;
  }
  // A failure to set these options does not stop listening: `ec` is overwritten by bind, and only
  // bind's result is checked.
  if (dual_stack) result.acceptor->set_option(asio::ip::v6_only(false), ec);
  result.acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
  result.acceptor->bind(endpoint, ec);
  if (ec) {
    fail("bind", ec);
    return result;
  }
  result.acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) fail("listen", ec);
  return result;
}

// Accepts on the listening socket and hands each connection to the next loop in turn; the
// connection's socket is created on that loop, and so is everything the connection awaits.
asio::awaitable<std::string> AcceptLoop(tcp::acceptor& acceptor, std::vector<asio::io_context*> loops,
                                        const RequestServer& serve) {
  auto executor = co_await asio::this_coro::executor;
  std::string local = EndpointText(acceptor.local_endpoint());
  // Backoff between failed accepts: 5 ms, then doubling (10, 20, … 640) up to a cap of 1000 ms,
  // back to 0 after the next success.
  std::chrono::milliseconds delay{0};
  asio::steady_timer timer(executor);
  std::size_t next = 0;
  for (;;) {
    asio::io_context& loop = *loops[next];
    // The socket is created on the chosen loop's executor, so its I/O completes on that loop's
    // thread, not the accepting one.
    auto [ec, socket] = co_await acceptor.async_accept(asio::any_io_executor(loop.get_executor()),
                                                       asio::as_tuple(asio::use_awaitable));
    if (ec) {
      if (!IsTemporaryAcceptError(ec)) {
        co_return fmt::format("accept tcp {}: accept4: {}", local, ec.message());
      }
      delay = delay.count() == 0 ? std::chrono::milliseconds(5) : delay * 2;
      delay = std::min(delay, std::chrono::milliseconds(1000));
      base::LogLine(base::Stream::Err, "",
                    fmt::format("http: Accept error: accept tcp {}: accept4: {}; retrying in {}", local,
                                ec.message(), base::DurationText(delay)));
      timer.expires_after(delay);
      co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    delay = std::chrono::milliseconds(0);
    // The turn only moves on after a successful accept, so a retry after an error hands its
    // connection to the same loop.
    next = (next + 1) % loops.size();
    // Each connection runs detached; an exception from one is dropped so it cannot end the accept
    // loop.
    asio::co_spawn(loop, ServeConnection(std::move(socket), serve),
                   [](std::exception_ptr) { /* a connection's end concerns no one else */ });
  }
}

}  // namespace

struct Server::State {
  // The first loop exists from construction so Listen can create the acceptor on it before Serve
  // adds the others.
  explicit State(RequestServer s) : serve(std::move(s)) {
    loops.push_back(std::make_unique<asio::io_context>(1));
  }
  RequestServer serve;
  // One event loop per serving thread, each run by that thread alone: a connection and what
  // it awaits never move between threads. The first one also runs the accept loop. Declared
  // before the acceptor, which belongs to the first loop and must go first.
  std::vector<std::unique_ptr<asio::io_context>> loops;
  std::optional<tcp::acceptor> acceptor;
  // Guards `loops` while Serve adds to it and `stopped`, since Stop may come from any thread.
  std::mutex mu;
  bool stopped = false;
};

Server::Server(RequestServer serve) : state_(std::make_unique<State>(std::move(serve))) {}

Server::~Server() = default;

std::string Server::Listen(std::string_view address) {
  ListenResult listen = ListenOn(*state_->loops.front(), address);
  if (!listen.acceptor) return listen.error;
  state_->acceptor = std::move(listen.acceptor);
  return "";
}

unsigned short Server::Port() const {
  error_code ec;
  // The error_code overload does not throw; on failure the default endpoint's port, 0, is
  // returned.
  return state_->acceptor ? state_->acceptor->local_endpoint(ec).port() : 0;
}

std::string Server::Serve(unsigned threads) {
  if (!state_->acceptor) return "server is not listening";
  // hardware_concurrency may report 0 when unknown, hence at least one loop.
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  std::vector<asio::io_context*> loops;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keep_running;
  {
    std::lock_guard lock(state_->mu);
    // If Stop came before Serve, Serve returns at once with no error.
    if (state_->stopped) return "";
    while (state_->loops.size() < threads) state_->loops.push_back(std::make_unique<asio::io_context>(1));
    for (auto& loop : state_->loops) {
      loops.push_back(loop.get());
      // Without the work guards, run() on a loop with no pending work would return at once, ending
      // that thread before any connection is handed to it.
      keep_running.push_back(asio::make_work_guard(*loop));
    }
  }
  std::string error;
  // The completion handler runs on the first loop and sets `error` before calling Stop, so `error`
  // holds the text once that loop's run() returns.
  asio::co_spawn(*loops.front(), AcceptLoop(*state_->acceptor, loops, state_->serve),
                 [&](std::exception_ptr failure, std::string text) {
                   error = failure ? std::string("accept loop failed") : std::move(text);
                   Stop();
                 });
  std::vector<std::thread> others;
  for (std::size_t i = 1; i < loops.size(); ++i) others.emplace_back([loop = loops[i]] { loop->run(); });
  loops.front()->run();
  // The other loops return only when Stop has stopped them, so these joins wait for the same Stop.
  for (auto& t : others) t.join();
  return error;
}

void Server::Stop() {
  // Stopping under the mutex means a Serve running at the same time either sees `stopped` or has
  // already added its loops, which are stopped here too.
  std::lock_guard lock(state_->mu);
  state_->stopped = true;
  for (auto& loop : state_->loops) loop->stop();
}

std::string ListenAndServe(std::string_view address, const RequestServer& serve) {
  Server server(serve);
  // A listen error is returned without serving.
  if (std::string error = server.Listen(address); !error.empty()) return error;
  return server.Serve();
}

}  // namespace web
