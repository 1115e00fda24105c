#pragma once
#include <string>
#include <vector>

#include "pg/handles.h"
#include "sql/driver.h"

namespace pg {

// One open session. Used by one call at a time; between calls it holds only the PGconn.
class Connection : public sql::Conn {
 public:
  explicit Connection(ConnHandle conn) : conn_(std::move(conn)) {}

  // The statement as one simple Query message; the whole result is read.
  boost::asio::awaitable<sql::QueryOutcome> Query(const std::string& statement) override;

  // Two round trips of the extended protocol: Parse + Describe + Sync, so the server infers
  // and reports the parameter types; then Bind (every parameter as text) + Execute + Sync.
  boost::asio::awaitable<sql::ExecOutcome> Exec(const std::string& statement,
                                                const std::vector<std::string>& args) override;

 private:
  ConnHandle conn_;
};

}  // namespace pg
