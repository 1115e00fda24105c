#pragma once
// Runs coroutines to their end on one io_context served by several threads, the way the
// service runs, and hands back their values or rethrows their exceptions.
#include <future>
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
  boost::asio::io_context io(threads);
  std::vector<std::future<T>> futures;
  for (auto& task : tasks) {
    futures.push_back(boost::asio::co_spawn(io, std::move(task), boost::asio::use_future));
  }
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) pool.emplace_back([&io] { io.run(); });
  for (auto& t : pool) t.join();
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
