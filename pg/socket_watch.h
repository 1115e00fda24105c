#pragma once
// Readiness of libpq's socket, awaited through Asio. Asio watches a duplicate that this
// object owns: libpq keeps its own descriptor, may replace it while connecting, and closes
// it itself.
//
// An open connection keeps one watch for its whole life. The duplicate is registered with
// the event loop of the coroutine that uses the connection, and stays registered there while
// the connection waits idle in the pool; only when a request on another loop takes the
// connection does the registration move. Every loop is run by one thread, so the waits of
// one call, the `||` pairs included, never complete on two threads at once.
#include <chrono>
#include <cstddef>
#include <memory>
#include <new>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/system/error_code.hpp>

namespace pg {

enum class Ready { kRead, kWrite, kTimeout, kError };

class SocketWatch {
 public:
  // Duplicates the descriptor; error() is set when that fails.
  explicit SocketWatch(int libpq_socket);
  ~SocketWatch();
  SocketWatch(const SocketWatch&) = delete;
  SocketWatch& operator=(const SocketWatch&) = delete;

  // Registers the duplicate with the loop behind `executor`, unless it already is; moves it
  // there from any other loop. Must not be called while a wait is in progress. False (and
  // error() set) when the duplicate cannot be registered.
  bool Attach(const boost::asio::any_io_executor& executor);

  const boost::system::error_code& error() const { return error_; }

  // The waits need a successful Attach on the awaiting coroutine's loop.
  boost::asio::awaitable<Ready> Readable();
  boost::asio::awaitable<Ready> Writable();
  // Whichever comes first: flushing must also take input, or a server that is itself
  // waiting to send could stall both sides.
  boost::asio::awaitable<Ready> ReadableOrWritable();

  // Every wait from now on ends with kTimeout at this moment.
  void SetDeadline(std::chrono::steady_clock::time_point deadline);

 private:
  using Descriptor = boost::asio::posix::stream_descriptor;
  boost::asio::awaitable<Ready> Wait(boost::asio::posix::descriptor_base::wait_type what);
  // Takes the duplicate out of its loop's registration, keeping it open. A loop that is gone
  // took its registration with it: the object is then left as it is, never touched again.
  void Detach();

  Descriptor& registered() { return *std::launder(reinterpret_cast<Descriptor*>(storage_)); }

  int fd_ = -1;
  // The registration with one loop, built in place while `attached_`. Its loop may be
  // destroyed before it (a test's loop; the service's at exit, while the pool still holds the
  // connection): `loop_` expires then, and the object must not be destroyed any more, as its
  // destructor would reach into the loop. Hence storage of our own instead of an optional.
  alignas(Descriptor) std::byte storage_[sizeof(Descriptor)];
  bool attached_ = false;
  std::weak_ptr<const void> loop_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  boost::system::error_code error_;
};

}  // namespace pg
