#include "web/server.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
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
  return ec == errc::too_many_files_open || ec == errc::too_many_files_open_in_system ||
         ec == errc::no_buffer_space || ec == errc::not_enough_memory ||
         ec == errc::connection_aborted || ec == errc::interrupted ||
         ec == errc::resource_unavailable_try_again || ec == errc::connection_reset ||
         ec == errc::protocol_error || ec == errc::timed_out;
}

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
  auto colon = address.rfind(':');
  std::string host(address.substr(0, colon == std::string_view::npos ? 0 : colon));
  std::string port_text(colon == std::string_view::npos ? address : address.substr(colon + 1));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  unsigned port = 0;
  try {
    port = static_cast<unsigned>(std::stoul(port_text));
  } catch (const std::exception&) {
    result.error = fmt::format("listen tcp {}: unknown port", address);
    return result;
  }

  auto fail = [&](const char* call, const error_code& ec) {
    result.acceptor.reset();
    result.error = fmt::format("listen tcp {}: {}: {}", address, call, ec.message());
  };

  error_code ec;
  tcp::endpoint endpoint;
  bool dual_stack = false;
  if (host.empty()) {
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

asio::awaitable<std::string> AcceptLoop(tcp::acceptor& acceptor, const RequestServer& serve) {
  auto executor = co_await asio::this_coro::executor;
  std::string local = EndpointText(acceptor.local_endpoint());
  std::chrono::milliseconds delay{0};
  asio::steady_timer timer(executor);
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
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
    asio::co_spawn(executor, ServeConnection(std::move(socket), serve),
                   [](std::exception_ptr) { /* a connection's end concerns no one else */ });
  }
}

}  // namespace

struct Server::State {
  explicit State(RequestServer s) : serve(std::move(s)) {}
  RequestServer serve;
  asio::io_context io;
  std::optional<tcp::acceptor> acceptor;
};

Server::Server(RequestServer serve) : state_(std::make_unique<State>(std::move(serve))) {}

Server::~Server() = default;

std::string Server::Listen(std::string_view address) {
  ListenResult listen = ListenOn(state_->io, address);
  if (!listen.acceptor) return listen.error;
  state_->acceptor = std::move(listen.acceptor);
  return "";
}

unsigned short Server::Port() const {
  error_code ec;
  return state_->acceptor ? state_->acceptor->local_endpoint(ec).port() : 0;
}

std::string Server::Serve(unsigned threads) {
  if (!state_->acceptor) return "server is not listening";
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  asio::io_context& io = state_->io;
  std::string error;
  asio::co_spawn(io, AcceptLoop(*state_->acceptor, state_->serve),
                 [&](std::exception_ptr failure, std::string text) {
                   error = failure ? std::string("accept loop failed") : std::move(text);
                   io.stop();
                 });
  std::vector<std::thread> pool;
  for (unsigned i = 1; i < threads; ++i) pool.emplace_back([&io] { io.run(); });
  io.run();
  for (auto& t : pool) t.join();
  return error;
}

void Server::Stop() { state_->io.stop(); }

std::string ListenAndServe(std::string_view address, const RequestServer& serve) {
  Server server(serve);
  if (std::string error = server.Listen(address); !error.empty()) return error;
  return server.Serve();
}

}  // namespace web
