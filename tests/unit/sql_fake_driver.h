#pragma once
// A driver whose connections do what the test scripts, so that the pool's rules can be seen
// without a server: which connection served each attempt, how many were opened, what stays.
#include <atomic>
#include <chrono>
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

namespace sqltest {

// One row, one column: the id of the connection that served the call.
class IdResult : public sql::ResultData {
 public:
  explicit IdResult(int id) : id_(id) {}
  std::size_t RowCount() const override { return 1; }
  std::size_t ColumnCount() const override { return 1; }
  bool Text(std::size_t, std::size_t, std::string& out) const override {
    out = std::to_string(id_);
    return true;
  }

 private:
  int id_;
};

struct World {
  std::mutex mu;
  int next_id = 0;
  std::vector<int> served;           // connection id per attempt, in order
  int opens = 0;                     // calls of Driver::Open
  int opens_in_flight = 0;
  int max_opens_in_flight = 0;
  int closed = 0;                    // connections destroyed
  std::vector<int> bad;              // ids that fail their next call as broken
  int new_conns_bad = 0;             // so many newly opened connections come out broken
  bool open_fails = false;
  bool open_throws = false;
  std::chrono::milliseconds open_delay{0};
  std::chrono::milliseconds bad_delay{0};  // how long a broken connection takes to show it

  bool IsBad(int id) {
    for (int b : bad) if (b == id) return true;
    return false;
  }
};

// Statements: "ok"; "fail" (a statement error, connection sound); "sleep" (waits id*30 ms);
// "sleep:N" (waits N ms); a broken connection answers every call as kBadRetry, after
// bad_delay; Exec with "doubt" breaks as kBad.
class FakeConn : public sql::Conn {
 public:
  FakeConn(std::shared_ptr<World> world, int id) : world_(std::move(world)), id_(id) {}
  ~FakeConn() override {
    std::lock_guard lock(world_->mu);
    ++world_->closed;
  }
  int id() const { return id_; }

  boost::asio::awaitable<sql::QueryOutcome> Query(const std::string& statement) override {
    sql::Health health = co_await Run(statement);
    if (health != sql::Health::kSound) co_return sql::QueryOutcome{health, sql::Error{"broken"}, nullptr};
    if (statement == "fail") co_return sql::QueryOutcome{health, sql::Error{"statement failed"}, nullptr};
    co_return sql::QueryOutcome{health, std::nullopt, std::make_unique<IdResult>(id_)};
  }

  boost::asio::awaitable<sql::ExecOutcome> Exec(const std::string& statement,
                                                const std::vector<std::string>&) override {
    sql::Health health = co_await Run(statement);
    if (health == sql::Health::kSound && statement == "doubt") health = sql::Health::kBad;
    if (health != sql::Health::kSound) co_return sql::ExecOutcome{health, sql::Error{"broken"}};
    if (statement == "fail") co_return sql::ExecOutcome{health, sql::Error{"statement failed"}};
    co_return sql::ExecOutcome{};
  }

 private:
  boost::asio::awaitable<sql::Health> Run(const std::string& statement) {
    bool bad;
    std::chrono::milliseconds wait{0};
    {
      std::lock_guard lock(world_->mu);
      world_->served.push_back(id_);
      bad = world_->IsBad(id_);
      if (bad) wait = world_->bad_delay;
    }
    if (statement == "sleep") wait = std::chrono::milliseconds(30 * id_);
    if (statement.rfind("sleep:", 0) == 0) wait = std::chrono::milliseconds(std::stoi(statement.substr(6)));
    if (wait.count() > 0) {
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, wait);
      co_await timer.async_wait(boost::asio::use_awaitable);
    }
    co_return bad ? sql::Health::kBadRetry : sql::Health::kSound;
  }

  std::shared_ptr<World> world_;
  int id_;
};

class FakeDriver : public sql::Driver {
 public:
  explicit FakeDriver(std::shared_ptr<World> world) : world_(std::move(world)) {}

  boost::asio::awaitable<sql::OpenOutcome> Open(const std::string&) override {
    std::chrono::milliseconds delay;
    {
      std::lock_guard lock(world_->mu);
      ++world_->opens;
      ++world_->opens_in_flight;
      if (world_->opens_in_flight > world_->max_opens_in_flight) {
        world_->max_opens_in_flight = world_->opens_in_flight;
      }
      delay = world_->open_delay;
    }
    if (delay.count() > 0) {
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, delay);
      co_await timer.async_wait(boost::asio::use_awaitable);
    }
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
