/*
 * Lets coroutines await readiness of a duplicate of libpq's socket on whichever Asio loop runs
 * them. Attach builds a stream_descriptor for the duplicate in raw storage and records the loop's
 * liveness token from the LoopLife service. Detach releases the descriptor from Asio without
 * closing it, or abandons it once the token has expired. Waits use the `||` operator to race the
 * socket against a deadline timer, or reading against writing, and the losing side is cancelled.
 */
#include "pg/socket_watch.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace pg {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using WaitType = asio::posix::descriptor_base::wait_type;

namespace {

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// A token that lives exactly as long as its event loop is usable. An io_context shuts its
// services down before it destroys the handlers still queued, so a watch dropped with one of
// those handlers already finds the token expired.
class LoopLife : public asio::execution_context::service {
 public:
  using key_type = LoopLife;
  static inline asio::execution_context::id id;

  explicit LoopLife(asio::execution_context& context)
      : asio::execution_context::service(context), alive_(std::make_shared<char>()) {}

  const std::shared_ptr<const void>& alive() const { return alive_; }

 private:
  void shutdown() override { alive_.reset(); }

  std::shared_ptr<const void> alive_;
};

// This is ownership-based equality. The weak pointer keeps the old token's control block alive, so
// a later loop's token never compares equal, even if that loop reuses the old loop's memory.
bool SameLoop(const std::weak_ptr<const void>& a, const std::shared_ptr<const void>& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

asio::awaitable<Ready> WaitFor(asio::posix::stream_descriptor& d, WaitType what, Ready ready) {
  auto [ec] = co_await d.async_wait(what, kNoThrow);
  co_return ec ? Ready::kError : ready;
}

asio::awaitable<Ready> Expire(asio::steady_timer& timer) {
  auto [ec] = co_await timer.async_wait(kNoThrow);
  co_return ec ? Ready::kError : Ready::kTimeout;
}

// The `||` operator yields a variant with one alternative per side. Both alternatives hold Ready,
// so the index only tells which side finished.
Ready Pick(const std::variant<Ready, Ready>& v) {
  return v.index() == 0 ? std::get<0>(v) : std::get<1>(v);
}

}  // namespace

SocketWatch::SocketWatch(int libpq_socket) {
  // The duplicate gets close-on-exec. A negative libpq socket is reported as EBADF without calling
  // fcntl.
  fd_ = libpq_socket < 0 ? -1 : ::fcntl(libpq_socket, F_DUPFD_CLOEXEC, 0);
  if (fd_ < 0) error_.assign(libpq_socket < 0 ? EBADF : errno, boost::system::system_category());
}

SocketWatch::~SocketWatch() {
  Detach();
  if (fd_ >= 0) ::close(fd_);
}

bool SocketWatch::Attach(const asio::any_io_executor& executor) {
  if (fd_ < 0) return false;
  asio::execution_context& context =
      asio::query(executor, asio::execution::context_as<asio::execution_context&>);
  const std::shared_ptr<const void>& life = asio::use_service<LoopLife>(context).alive();
  if (attached_ && SameLoop(loop_, life)) return true;
  Detach();
  // When the previous loop expired, the abandoned object in storage_ is simply built over. If
  // assign fails, the new object is destroyed at once, so attached_ stays false.
  auto* descriptor = new (storage_) Descriptor(executor);
  descriptor->assign(fd_, error_);
  if (error_) {
    descriptor->~Descriptor();
    return false;
  }
  attached_ = true;
  loop_ = life;
  return true;
}

void SocketWatch::Detach() {
  if (!attached_) return;
  attached_ = false;
  if (loop_.expired()) return;  // the loop is gone, and its registration with it
  registered().release();       // the duplicate stays open for the next loop
  registered().~Descriptor();
}

void SocketWatch::SetDeadline(std::chrono::steady_clock::time_point deadline) {
  deadline_ = deadline;
}

asio::awaitable<Ready> SocketWatch::Wait(WaitType what) {
  if (!attached_) co_return Ready::kError;
  Ready ready = what == WaitType::wait_read ? Ready::kRead : Ready::kWrite;
  // Without a deadline, only the socket is awaited. With one, a timer on the descriptor's executor
  // races the socket, and its expiry yields kTimeout.
  if (!deadline_) co_return co_await WaitFor(registered(), what, ready);
  asio::steady_timer timer(registered().get_executor(), *deadline_);
  co_return Pick(co_await (WaitFor(registered(), what, ready) || Expire(timer)));
}

asio::awaitable<Ready> SocketWatch::Readable() { return Wait(WaitType::wait_read); }

asio::awaitable<Ready> SocketWatch::Writable() { return Wait(WaitType::wait_write); }

asio::awaitable<Ready> SocketWatch::ReadableOrWritable() {
  if (!attached_) co_return Ready::kError;
  co_return Pick(co_await (WaitFor(registered(), WaitType::wait_read, Ready::kRead) ||
                           WaitFor(registered(), WaitType::wait_write, Ready::kWrite)));
}

}  // namespace pg
