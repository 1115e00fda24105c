#pragma once
// The non-blocking steps every exchange is made of. libpq never waits here: whenever it
// would, the coroutine awaits the socket instead.
#include <boost/asio/awaitable.hpp>
#include <libpq-fe.h>

#include "pg/handles.h"
#include "pg/socket_watch.h"

namespace pg {

// Pushes out what libpq has buffered, taking input meanwhile. False when the connection
// broke or the socket could not be awaited.
boost::asio::awaitable<bool> Flush(PGconn* conn, SocketWatch& watch);

struct NextResult {
  ResultHandle result;  // null at the end of the current command's results
  bool stuck = false;   // libpq can go no further; the connection must be dropped
};

// The next result, reading input until PQgetResult can answer without waiting. The watch
// must be attached to the awaiting coroutine's loop.
boost::asio::awaitable<NextResult> ReadResult(PGconn* conn, SocketWatch& watch);

}  // namespace pg
