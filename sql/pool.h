#pragma once
// Connections behind one handle: no upper bound on open ones, at most two kept idle, the one
// given back last taken first. One lock guards the idle list and the open count; it is never
// held while a connection is opened, used or closed.
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "sql/driver.h"
#include "sql/error.h"

namespace sql {

class Pool;

// One connection taken from the pool for one attempt. Whatever is not given back explicitly
// (an exception, a destroyed coroutine) is closed and uncounted.
class Lease {
 public:
  Lease() = default;
  Lease(std::shared_ptr<Pool> pool, std::unique_ptr<Conn> conn)
      : pool_(std::move(pool)), conn_(std::move(conn)) {}
  Lease(Lease&&) = default;
  Lease& operator=(Lease&&) = delete;
  ~Lease();

  Conn& operator*() const { return *conn_; }
  Conn* operator->() const { return conn_.get(); }

  // Back to the pool: kept idle when sound and there is room, else closed.
  void Release(Health health);

 private:
  std::shared_ptr<Pool> pool_;
  std::unique_ptr<Conn> conn_;
};

struct PoolStats {
  std::size_t open = 0;  // in use and idle
  std::size_t idle = 0;
};

class Pool : public std::enable_shared_from_this<Pool> {
 public:
  static constexpr std::size_t kMaxIdle = 2;

  Pool(std::shared_ptr<Driver> driver, std::string dsn);
  ~Pool();

  enum class Source { kIdleOrNew, kNew };
  struct Taken {
    std::optional<Lease> lease;
    std::optional<Error> error;  // the connection could not be opened
  };
  // Taking an idle connection sends nothing to the server.
  boost::asio::awaitable<Taken> Take(Source source);

  PoolStats Stats() const;

 private:
  friend class Lease;
  void GiveBack(std::unique_ptr<Conn> conn, Health health);

  const std::shared_ptr<Driver> driver_;
  const std::string dsn_;
  mutable std::mutex mu_;
  std::vector<std::unique_ptr<Conn>> idle_;  // the back is the most recently returned
  std::size_t open_ = 0;
};

}  // namespace sql
