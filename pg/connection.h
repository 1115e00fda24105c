#pragma once
#include <string>
#include <vector>

#include "pg/handles.h"
#include "pg/socket_watch.h"
#include "sql/driver.h"

namespace pg {

// One open session. Used by one call at a time, on the event loop of the call: its socket
// watch follows the call's loop and stays registered there between calls.
class Connection : public sql::Conn {
 public:
  explicit Connection(ConnHandle conn) : conn_(std::move(conn)), watch_(PQsocket(conn_.get())) {}

  // The statement as one simple Query message; the whole result is read.
  boost::asio::awaitable<sql::QueryOutcome> Query(const std::string& statement) override;

  // Two round trips of the extended protocol: Parse + Describe + Sync, so the server infers
  // and reports the parameter types; then Bind (every parameter as text) + Execute + Sync.
  boost::asio::awaitable<sql::ExecOutcome> Exec(const std::string& statement,
                                                const std::vector<std::string>& args) override;

 private:
  // Destroyed in reverse: the watch lets go of its duplicate before libpq closes its own.
  ConnHandle conn_;
  SocketWatch watch_;
};

}  // namespace pg
