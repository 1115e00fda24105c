#include "pg/socket_watch.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace pg {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using WaitType = asio::posix::descriptor_base::wait_type;

namespace {

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

asio::awaitable<Ready> WaitFor(asio::posix::stream_descriptor& d, WaitType what, Ready ready) {
  auto [ec] = co_await d.async_wait(what, kNoThrow);
  co_return ec ? Ready::kError : ready;
}

asio::awaitable<Ready> Expire(asio::steady_timer& timer) {
  auto [ec] = co_await timer.async_wait(kNoThrow);
  co_return ec ? Ready::kError : Ready::kTimeout;
}

Ready Pick(const std::variant<Ready, Ready>& v) {
  return v.index() == 0 ? std::get<0>(v) : std::get<1>(v);
}

}  // namespace

SocketWatch::SocketWatch(const asio::any_io_executor& executor, int libpq_socket)
    : descriptor_(executor) {
  int fd = libpq_socket < 0 ? -1 : ::fcntl(libpq_socket, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    error_.assign(libpq_socket < 0 ? EBADF : errno, boost::system::system_category());
    return;
  }
  descriptor_.assign(fd, error_);
  if (error_) ::close(fd);
}

void SocketWatch::SetDeadline(std::chrono::steady_clock::time_point deadline) {
  deadline_ = deadline;
}

asio::awaitable<Ready> SocketWatch::Wait(WaitType what) {
  Ready ready = what == WaitType::wait_read ? Ready::kRead : Ready::kWrite;
  if (!deadline_) co_return co_await WaitFor(descriptor_, what, ready);
  asio::steady_timer timer(descriptor_.get_executor(), *deadline_);
  co_return Pick(co_await (WaitFor(descriptor_, what, ready) || Expire(timer)));
}

asio::awaitable<Ready> SocketWatch::Readable() { return Wait(WaitType::wait_read); }

asio::awaitable<Ready> SocketWatch::Writable() { return Wait(WaitType::wait_write); }

asio::awaitable<Ready> SocketWatch::ReadableOrWritable() {
  co_return Pick(co_await (WaitFor(descriptor_, WaitType::wait_read, Ready::kRead) ||
                           WaitFor(descriptor_, WaitType::wait_write, Ready::kWrite)));
}

}  // namespace pg
