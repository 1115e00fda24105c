#pragma once
// Slow work that must not hold up an event loop, such as symbolising a call stack and writing
// the report that shows it, runs on the reporter: one thread beside the loops, started on
// first use, that takes the work in the order it arrives.
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace base {

boost::asio::thread_pool::executor_type ReporterExecutor();

// Runs `work` on the reporter. The caller resumes on its own executor with the result, or
// the exception, once the work is done; its loop serves other connections meanwhile.
// Name the work before awaiting it (`auto work = [...]{...}; co_await OnReporter(std::move(work));`):
// g++ 12 frees the captures of a lambda written inside the co_await expression twice.
template <class Work>
boost::asio::awaitable<std::invoke_result_t<Work&>> OnReporter(Work work) {
  using Result = std::invoke_result_t<Work&>;
  return boost::asio::co_spawn(
      ReporterExecutor(),
      [work = std::move(work)]() mutable -> boost::asio::awaitable<Result> { co_return work(); },
      boost::asio::use_awaitable);
}

}  // namespace base
