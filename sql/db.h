#pragma once
// The handle that request handlers use: a driver name and a data source, with a pool of
// connections behind them that is filled on demand.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "sql/driver.h"
#include "sql/error.h"
#include "sql/pool.h"
#include "sql/rows.h"

namespace sql {

class DB {
 public:
  // At most this many attempts per call; the last one always on a new connection.
  static constexpr int kMaxAttempts = 3;

  DB(std::shared_ptr<Driver> driver, std::string dsn);

  // One statement, text results, read whole; the connection is back in the pool on return.
  boost::asio::awaitable<Rows> Query(std::string statement);
  // A statement with text parameters; nullopt on success.
  boost::asio::awaitable<std::optional<Error>> Exec(std::string statement,
                                                    std::vector<std::string> args);

  PoolStats Stats() const { return pool_->Stats(); }

 private:
  std::shared_ptr<Pool> pool_;
};

struct OpenResult {
  std::shared_ptr<DB> db;
  std::optional<Error> error;
};

// Records the driver and the data source only: no setting is read and nothing is dialled.
OpenResult Open(std::string_view driver_name, std::string dsn);

// Makes a driver known by name; a name can be registered once.
void Register(std::string name, std::shared_ptr<Driver> driver);

}  // namespace sql
