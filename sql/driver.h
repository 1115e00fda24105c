#pragma once
// What a database client supplies to the pool: a way to open connections, and connections
// that run one call at a time and say whether they are still fit for another.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "sql/error.h"

namespace sql {

// How a call left its connection; the pool decides from this alone whether to keep it and
// whether the call may be made again on another connection.
enum class Health {
  kSound,     // usable again, whatever the call's own outcome
  kBadRetry,  // broken before the statement could have taken effect: another attempt is safe
  kBad,       // broken, and the statement may have reached the server: never repeat it
};

// A fully read result set. Values are converted only when a row is scanned, so the rows are
// held once, in the client's own form.
class ResultData {
 public:
  virtual ~ResultData() = default;
  virtual std::size_t RowCount() const = 0;
  virtual std::size_t ColumnCount() const = 0;
  // The value as text, converted by the column's type; nullopt for NULL. The view points
  // into the result set, or into `scratch` when the value had to be converted, and stays
  // valid while both do.
  virtual std::optional<std::string_view> View(std::size_t row, std::size_t column,
                                               std::string& scratch) const = 0;
};

struct QueryOutcome {
  Health health = Health::kSound;
  std::optional<Error> error;          // set: the query failed and there is no result set
  std::unique_ptr<ResultData> result;  // set when error is not
};

struct ExecOutcome {
  Health health = Health::kSound;
  std::optional<Error> error;
};

class Conn {
 public:
  // Closing: the client tells the server goodbye where it still can, and closes the socket.
  virtual ~Conn() = default;
  virtual boost::asio::awaitable<QueryOutcome> Query(const std::string& statement) = 0;
  virtual boost::asio::awaitable<ExecOutcome> Exec(const std::string& statement,
                                                   const std::vector<std::string>& args) = 0;
};

struct OpenOutcome {
  std::unique_ptr<Conn> conn;
  std::optional<Error> error;  // set when conn is not
};

class Driver {
 public:
  virtual ~Driver() = default;
  // Opens one connection on the awaiting coroutine's executor. A failure is a value, except
  // for the few that are meant to escape the request (they are thrown).
  virtual boost::asio::awaitable<OpenOutcome> Open(const std::string& dsn) = 0;
};

}  // namespace sql
