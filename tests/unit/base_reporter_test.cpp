/*
 * Tests base::OnReporter, which a coroutine co_awaits with a callable. The tests expect the
 * callable to run on a thread outside every caller's loop, with that single thread shared by all
 * callers. The awaiting coroutine must resume on its own loop, and the loop must stay free while
 * it waits. Work must run in arrival order, and an exception from the work must be rethrown at the
 * co_await.
 */
#include "base/reporter.h"

#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

namespace asio = boost::asio;

// Where a piece of work ran, and where its caller went on.
struct Threads {
  std::thread::id work;
  std::thread::id resumed;
};

asio::awaitable<Threads> AwaitWork() {
  auto work = [] { return std::this_thread::get_id(); };
  Threads seen;
  seen.work = co_await base::OnReporter(std::move(work));
  seen.resumed = std::this_thread::get_id();
  co_return seen;
}

// Each caller goes on on its own loop, whichever loop that is; the work runs on neither.
TEST(Reporter, CallersResumeOnTheirOwnLoops) {
  constexpr int kLoops = 3;
  // io_context can be neither copied nor moved, so each one is held through a pointer; the hint 1
  // declares a single-threaded loop.
  std::vector<std::unique_ptr<asio::io_context>> loops;
  std::vector<std::future<Threads>> results;
  for (int i = 0; i < kLoops; ++i) {
    loops.push_back(std::make_unique<asio::io_context>(1));
    results.push_back(asio::co_spawn(*loops.back(), AwaitWork(), asio::use_future));
  }
  std::vector<std::thread::id> loop_threads(kLoops);
  {
    std::vector<std::jthread> runners;
    for (int i = 0; i < kLoops; ++i) {
      runners.emplace_back([&, i] {
        loop_threads[i] = std::this_thread::get_id();
        loops[i]->run();
      });
    }
  }
  std::thread::id reporter;
  for (int i = 0; i < kLoops; ++i) {
    Threads seen = results[i].get();
    EXPECT_EQ(seen.resumed, loop_threads[i]) << "loop " << i;
    EXPECT_THAT(loop_threads, testing::Not(testing::Contains(seen.work)));
    // The first result fixes the reporter thread that every later one must match.
    if (i == 0) reporter = seen.work;
    EXPECT_EQ(seen.work, reporter) << "one reporter thread for every caller";
  }
}

// The loop is free while the work waits: here the work cannot even start until another
// coroutine on the same single-threaded loop has run.
TEST(Reporter, LoopServesOthersWhileTheWorkIsPending) {
  std::promise<void> gate;
  // Keeps the reporter busy on the gate. The awaited work is expected to queue behind this task,
  // so it cannot start until other opens the gate.
  asio::post(base::ReporterExecutor(), [opened = gate.get_future().share()] { opened.wait(); });

  asio::io_context io(1);
  std::vector<std::string> order;
  auto waiting = [&]() -> asio::awaitable<void> {
    auto work = [] { return std::string("work done"); };
    order.push_back(co_await base::OnReporter(std::move(work)));
  };
  auto other = [&]() -> asio::awaitable<void> {
    order.push_back("other served");
    gate.set_value();
    co_return;
  };
  // waiting is spawned first and suspends at its co_await; other then runs on the same loop thread
  // and opens the gate.
  auto first = asio::co_spawn(io, waiting(), asio::use_future);
  auto second = asio::co_spawn(io, other(), asio::use_future);
  io.run();
  first.get();
  second.get();
  EXPECT_THAT(order, testing::ElementsAre("other served", "work done"));
}

asio::awaitable<void> Record(std::vector<int>& done, int i) {
  auto work = [&done, i] { done.push_back(i); };
  co_await base::OnReporter(std::move(work));
}

TEST(Reporter, WorkRunsInTheOrderItArrives) {
  asio::io_context io(1);
  std::vector<int> done;  // touched on the reporter thread only, read after the loop ends
  std::vector<std::future<void>> results;
  std::vector<int> expected;
  // All 20 are spawned before run, so their OnReporter calls are made in order 0 to 19 on the one
  // loop thread.
  for (int i = 0; i < 20; ++i) {
    results.push_back(asio::co_spawn(io, Record(done, i), asio::use_future));
    expected.push_back(i);
  }
  io.run();
  for (auto& r : results) r.get();
  EXPECT_EQ(done, expected);
}

TEST(Reporter, FailureOfTheWorkReachesTheCaller) {
  asio::io_context io(1);
  auto task = []() -> asio::awaitable<std::string> {
    auto work = []() -> std::string { throw std::runtime_error("report failed"); };
    co_return co_await base::OnReporter(std::move(work));
  };
  auto result = asio::co_spawn(io, task(), asio::use_future);
  io.run();
  // The catch checks the message and then rethrows, so EXPECT_THROW still sees the exception type.
  EXPECT_THROW(
      {
        try {
          result.get();
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "report failed");
          throw;
        }
      },
      std::runtime_error);
}

}  // namespace
