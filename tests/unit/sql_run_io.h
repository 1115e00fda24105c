#pragma once
// Runs coroutines to their end the way the service runs them, on several event loops that
// each have one thread, the tasks handed to the loops in turn; hands back their values or
// rethrows their exceptions. The loops end with the call, so a pool that outlives it holds
// connections last used on a loop that is gone.
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace testio {

inline constexpr int kThreads = 4;

template <class T>
std::vector<T> RunAll(std::vector<boost::asio::awaitable<T>> tasks, int threads = kThreads) {
  std::vector<std::unique_ptr<boost::asio::io_context>> loops;
  for (int i = 0; i < threads; ++i) loops.push_back(std::make_unique<boost::asio::io_context>(1));
  std::vector<std::future<T>> futures;
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    futures.push_back(
        boost::asio::co_spawn(*loops[i % loops.size()], std::move(tasks[i]), boost::asio::use_future));
  }
  std::vector<std::thread> runners;
  for (auto& loop : loops) runners.emplace_back([&loop] { loop->run(); });
  for (auto& t : runners) t.join();
  std::vector<T> results;
  for (auto& f : futures) results.push_back(f.get());
  return results;
}

// RunAll on a thread of its own, so that the test can go on meanwhile (to let go of what the
// calls wait for); the future holds their values.
template <class T>
std::future<std::vector<T>> RunAllInBackground(std::vector<boost::asio::awaitable<T>> tasks, int threads = kThreads) {
  return std::async(std::launch::async, [tasks = std::move(tasks), threads]() mutable {
    return RunAll(std::move(tasks), threads);
  });
}

template <class T>
T RunIo(boost::asio::awaitable<T> task, int threads = kThreads) {
  std::vector<boost::asio::awaitable<T>> tasks;
  tasks.push_back(std::move(task));
  return std::move(RunAll(std::move(tasks), threads).front());
}

}  // namespace testio
