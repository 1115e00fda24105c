#include "pg/driver.h"

#include "pg/config.h"
#include "pg/connect.h"
#include "pg/connection.h"
#include "pg/environment.h"
#include "sql/db.h"

namespace pg {
namespace {

class Driver : public sql::Driver {
 public:
  boost::asio::awaitable<sql::OpenOutcome> Open(const std::string& dsn) override {
    // Built anew for every connection: the environment is read at this moment.
    ConfigResult config = BuildConfig(dsn, &ProcessEnvironment);
    if (!config.config) co_return sql::OpenOutcome{nullptr, sql::Error{std::move(*config.error)}};
    Connected connected = co_await Connect(*config.config);
    if (!connected.conn) co_return sql::OpenOutcome{nullptr, sql::Error{std::move(*connected.error)}};
    co_return sql::OpenOutcome{std::make_unique<Connection>(std::move(connected.conn)), std::nullopt};
  }
};

// Registered before main runs; the object library keeps this from being dropped at link.
const bool kRegistered = [] {
  sql::Register("postgres", MakeDriver());
  return true;
}();

}  // namespace

std::shared_ptr<sql::Driver> MakeDriver() { return std::make_shared<Driver>(); }

}  // namespace pg
