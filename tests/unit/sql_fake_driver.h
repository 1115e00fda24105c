#pragma once
// A driver whose connections do what the test scripts, so that the pool's rules can be seen
// without a server: which connection served each attempt, how many were opened, what stays.
#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/traced_error.h"
#include "sql/driver.h"
#include "support/waiting.h"

namespace sqltest {

// One row, one column: the id of the connection that served the call.
class IdResult : public sql::ResultData {
 public:
  explicit IdResult(int id) : id_(id) {}
  std::size_t RowCount() const override { return 1; }
  std::size_t ColumnCount() const override { return 1; }
  std::optional<std::string_view> View(std::size_t, std::size_t, std::string& scratch) const override {
    scratch = std::to_string(id_);
    return std::string_view(scratch);
  }

 private:
  int id_;
};

struct World {
  std::mutex mu;
  int next_id = 0;
  std::vector<int> served;           // connection id per attempt, in order
  std::vector<int> answered;         // connection id per attempt answered, in order
  int opens = 0;                     // calls of Driver::Open
  int opens_in_flight = 0;
  int max_opens_in_flight = 0;
  int closed = 0;                    // connections destroyed
  std::vector<int> bad;              // ids that fail their next call as broken
  int new_conns_bad = 0;             // so many newly opened connections come out broken
  bool open_fails = false;
  bool open_throws = false;
  // What the test lets happen, instead of times: a dial completes, and a connection answers
  // a call, only once its condition holds. Checked under `mu`, so a condition reads the
  // world's fields directly.
  std::function<bool()> open_when;
  std::map<int, std::function<bool()>> answer_when;  // by connection id

  bool IsBad(int id) {
    for (int b : bad) if (b == id) return true;
    return false;
  }
  bool Answered(int id) const { return std::find(answered.begin(), answered.end(), id) != answered.end(); }
};

// Until `condition` holds (under the world's lock), polled on the caller's executor so that
// no thread of the io_context blocks; gives up after the safety bound, and the test's checks
// then tell what did not happen.
inline boost::asio::awaitable<void> Until(World& world, const std::function<bool()>& condition) {
  if (!condition) co_return;
  const auto deadline = std::chrono::steady_clock::now() + testsupport::kEventBound;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (;;) {
    {
      std::lock_guard lock(world.mu);
      if (condition()) co_return;
    }
    if (std::chrono::steady_clock::now() >= deadline) co_return;
    timer.expires_after(std::chrono::milliseconds(1));
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

// Statements: "ok"; "fail" (a statement error, connection sound). A broken connection
// answers every call as kBadRetry; Exec with "doubt" breaks as kBad. Each answer waits for
// the connection's condition in World::answer_when, if it has one.
class FakeConn : public sql::Conn {
 public:
  FakeConn(std::shared_ptr<World> world, int id) : world_(std::move(world)), id_(id) {}
  ~FakeConn() override {
    std::lock_guard lock(world_->mu);
    ++world_->closed;
  }
  int id() const { return id_; }

  boost::asio::awaitable<sql::QueryOutcome> Query(const std::string& statement) override {
    sql::Health health = co_await Run();
    if (health != sql::Health::kSound) co_return sql::QueryOutcome{health, sql::Error{"broken"}, nullptr};
    if (statement == "fail") co_return sql::QueryOutcome{health, sql::Error{"statement failed"}, nullptr};
    co_return sql::QueryOutcome{health, std::nullopt, std::make_unique<IdResult>(id_)};
  }

  boost::asio::awaitable<sql::ExecOutcome> Exec(const std::string& statement,
                                                const std::vector<std::string>&) override {
    sql::Health health = co_await Run();
    if (health == sql::Health::kSound && statement == "doubt") health = sql::Health::kBad;
    if (health != sql::Health::kSound) co_return sql::ExecOutcome{health, sql::Error{"broken"}};
    if (statement == "fail") co_return sql::ExecOutcome{health, sql::Error{"statement failed"}};
    co_return sql::ExecOutcome{};
  }

 private:
  boost::asio::awaitable<sql::Health> Run() {
    std::function<bool()> when;
    {
      std::lock_guard lock(world_->mu);
      world_->served.push_back(id_);
      if (auto found = world_->answer_when.find(id_); found != world_->answer_when.end()) when = found->second;
    }
    co_await Until(*world_, when);
    std::lock_guard lock(world_->mu);
    world_->answered.push_back(id_);
    co_return world_->IsBad(id_) ? sql::Health::kBadRetry : sql::Health::kSound;
  }

  std::shared_ptr<World> world_;
  int id_;
};

class FakeDriver : public sql::Driver {
 public:
  explicit FakeDriver(std::shared_ptr<World> world) : world_(std::move(world)) {}

  boost::asio::awaitable<sql::OpenOutcome> Open(const std::string&) override {
    std::function<bool()> when;
    {
      std::lock_guard lock(world_->mu);
      ++world_->opens;
      ++world_->opens_in_flight;
      if (world_->opens_in_flight > world_->max_opens_in_flight) {
        world_->max_opens_in_flight = world_->opens_in_flight;
      }
      when = world_->open_when;
    }
    co_await Until(*world_, when);
    std::lock_guard lock(world_->mu);
    --world_->opens_in_flight;
    if (world_->open_throws) throw base::TracedError("setting PGHOSTADDR not supported");
    if (world_->open_fails) co_return sql::OpenOutcome{nullptr, sql::Error{"dial refused"}};
    int id = ++world_->next_id;
    if (world_->new_conns_bad > 0) {
      --world_->new_conns_bad;
      world_->bad.push_back(id);
    }
    co_return sql::OpenOutcome{std::make_unique<FakeConn>(world_, id), std::nullopt};
  }

 private:
  std::shared_ptr<World> world_;
};

}  // namespace sqltest
