#pragma once
// Owning handles for libpq's C objects.
#include <memory>

#include <libpq-fe.h>

namespace pg {

struct ConnCloser {
  // Sends Terminate while the connection is still good, then closes the socket; in
  // non-blocking mode this never waits.
  void operator()(PGconn* conn) const { PQfinish(conn); }
};
struct ResultFreer {
  void operator()(PGresult* result) const { PQclear(result); }
};

using ConnHandle = std::unique_ptr<PGconn, ConnCloser>;
using ResultHandle = std::unique_ptr<PGresult, ResultFreer>;

}  // namespace pg
