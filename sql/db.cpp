/*
 * Runs statements through a connection pool shared by every copy of the handle, and makes a call
 * again when the connection says it broke before the statement could take effect. Query and Exec
 * each take a lease for one attempt and give it back with the health the driver reported. They
 * loop while that health is kBadRetry and attempts remain. Open only looks the driver up by name
 * and builds the handle.
 */
#include "sql/db.h"

#include <utility>

#include "sql/quote.h"
#include "sql/registry.h"

namespace sql {
namespace {

// With kMaxAttempts 3: attempts 1 and 2 may reuse an idle connection, and attempt 3 always dials a
// new one, so a call never fails only because of stale idle connections.
Pool::Source SourceFor(int attempt) {
  return attempt < DB::kMaxAttempts ? Pool::Source::kIdleOrNew : Pool::Source::kNew;
}

}  // namespace

DB::DB(std::shared_ptr<Driver> driver, std::string dsn)
    : pool_(std::make_shared<Pool>(std::move(driver), std::move(dsn))) {}

boost::asio::awaitable<Rows> DB::Query(std::string statement) {
  // The local copy keeps the pool alive across every suspension of this coroutine, even if the
  // handle goes away meanwhile.
  std::shared_ptr<Pool> pool = pool_;
  for (int attempt = 1;; ++attempt) {
    Pool::Taken taken = co_await pool->Take(SourceFor(attempt));
    // A failed dial ends the call at once, with no further attempt.
    if (!taken.lease) co_return Rows::Failure(taken.error->message);
    QueryOutcome outcome = co_await (*taken.lease)->Query(statement);
    // Given back before the retry decision, so a call holds at most one connection at a time.
    taken.lease->Release(outcome.health);
    // On the last attempt a kBadRetry falls through, and its error is reported like any other.
    if (outcome.health == Health::kBadRetry && attempt < kMaxAttempts) continue;
    if (outcome.error) co_return Rows::Failure(std::move(outcome.error->message));
    co_return Rows::Of(std::move(outcome.result));
  }
}

boost::asio::awaitable<std::optional<Error>> DB::Exec(std::string statement,
                                                      std::vector<std::string> args) {
  std::shared_ptr<Pool> pool = pool_;
  for (int attempt = 1;; ++attempt) {
    Pool::Taken taken = co_await pool->Take(SourceFor(attempt));
    if (!taken.lease) co_return std::move(taken.error);
    ExecOutcome outcome = co_await (*taken.lease)->Exec(statement, args);
    taken.lease->Release(outcome.health);
    if (outcome.health == Health::kBadRetry && attempt < kMaxAttempts) continue;
    co_return std::move(outcome.error);
  }
}

// The name goes into the message quoted, so an empty or odd name still shows.
OpenResult Open(std::string_view driver_name, std::string dsn) {
  std::shared_ptr<Driver> driver = FindDriver(driver_name);
  if (!driver) {
    return OpenResult{nullptr,
                      Error{"sql: unknown driver " + Quote(driver_name) + " (forgotten import?)"}};
  }
  return OpenResult{std::make_shared<DB>(std::move(driver), std::move(dsn)), std::nullopt};
}

}  // namespace sql
