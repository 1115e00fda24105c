/*
 * Hands out connections as leases and takes them back by the health the caller reports. Take pops
 * the most recently returned idle connection or dials a new one, counting it in open_ before the
 * dial. GiveBack keeps a sound connection while fewer than kMaxIdle are idle, and otherwise
 * uncounts it and closes it outside the lock. A lease that is never released is given back as kBad
 * from its destructor, so it is closed and uncounted.
 */
#include "sql/pool.h"

#include <utility>

namespace sql {

Lease::~Lease() {
  // Release moves conn_ out, so after an explicit Release this finds nothing and the connection is
  // not given back twice.
  if (conn_) pool_->GiveBack(std::move(conn_), Health::kBad);
}

void Lease::Release(Health health) {
  if (conn_) pool_->GiveBack(std::move(conn_), health);
}

Pool::Pool(std::shared_ptr<Driver> driver, std::string dsn)
    : driver_(std::move(driver)), dsn_(std::move(dsn)) {}

Pool::~Pool() = default;

boost::asio::awaitable<Pool::Taken> Pool::Take(Source source) {
  if (source == Source::kIdleOrNew) {
    std::unique_ptr<Conn> conn;
    {
      std::lock_guard lock(mu_);
      if (!idle_.empty()) {
        conn = std::move(idle_.back());
        idle_.pop_back();
      }
    }
    // Only an idle hit returns here; an empty idle list falls through to a dial, even for
    // kIdleOrNew.
    if (conn) co_return Taken{Lease(shared_from_this(), std::move(conn)), std::nullopt};
  }

  // Counted before the dial so that concurrent callers see it; uncounted again on every way
  // out that yields no connection, a thrown refusal included.
  {
    std::lock_guard lock(mu_);
    ++open_;
  }
  struct Uncount {
    Pool* pool;
    bool armed = true;
    // Runs as the frame unwinds on a failed dial or a thrown refusal, so the early count never
    // leaks.
    ~Uncount() {
      if (!armed) return;
      std::lock_guard lock(pool->mu_);
      --pool->open_;
    }
  } uncount{this};

  OpenOutcome opened = co_await driver_->Open(dsn_);
  if (!opened.conn) {
    co_return Taken{std::nullopt,
                    opened.error ? std::move(opened.error) : Error{"sql: driver opened no connection"}};
  }
  // Disarmed: the new connection stays counted until GiveBack uncounts it.
  uncount.armed = false;
  co_return Taken{Lease(shared_from_this(), std::move(opened.conn)), std::nullopt};
}

void Pool::GiveBack(std::unique_ptr<Conn> conn, Health health) {
  {
    std::lock_guard lock(mu_);
    // With two already idle, a third sound connection is closed, and open_ drops by one.
    if (health == Health::kSound && idle_.size() < kMaxIdle) {
      idle_.push_back(std::move(conn));
      return;
    }
    --open_;
  }
  // Destroying a connection may talk to the server, so it happens after the lock is released.
  conn.reset();  // closed outside the lock
}

PoolStats Pool::Stats() const {
  std::lock_guard lock(mu_);
  return PoolStats{open_, idle_.size()};
}

}  // namespace sql
