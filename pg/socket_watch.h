#pragma once
// Readiness of libpq's socket, awaited through Asio. Asio watches a duplicate that this
// object owns: libpq keeps its own descriptor, may replace it while connecting, and closes
// it itself. A watch is made for one call (or one connect step) on the awaiting
// coroutine's executor, so an idle connection holds no Asio object at all.
#include <chrono>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

namespace pg {

enum class Ready { kRead, kWrite, kTimeout, kError };

class SocketWatch {
 public:
  // Fails (error set) when the descriptor cannot be duplicated or registered.
  SocketWatch(const boost::asio::any_io_executor& executor, int libpq_socket);

  const boost::system::error_code& error() const { return error_; }

  boost::asio::awaitable<Ready> Readable();
  boost::asio::awaitable<Ready> Writable();
  // Whichever comes first: flushing must also take input, or a server that is itself
  // waiting to send could stall both sides.
  boost::asio::awaitable<Ready> ReadableOrWritable();

  // Every wait from now on ends with kTimeout at this moment.
  void SetDeadline(std::chrono::steady_clock::time_point deadline);

 private:
  boost::asio::awaitable<Ready> Wait(boost::asio::posix::descriptor_base::wait_type what);

  boost::asio::posix::stream_descriptor descriptor_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  boost::system::error_code error_;
};

}  // namespace pg
