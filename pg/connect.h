#pragma once
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "pg/config.h"
#include "pg/handles.h"

namespace pg {

struct Connected {
  ConnHandle conn;                   // ready for a query, in non-blocking mode
  std::optional<std::string> error;  // set when conn is not
};

// Resolves the host with Asio and lets libpq connect, authenticate and start the session,
// awaiting its socket between steps; within the configured time limit, if any.
boost::asio::awaitable<Connected> Connect(const ConnectConfig& config);

}  // namespace pg
