#include "pg/wire.h"

namespace pg {

boost::asio::awaitable<bool> Flush(PGconn* conn, SocketWatch& watch) {
  for (;;) {
    int pending = PQflush(conn);
    if (pending == 0) co_return true;
    if (pending < 0) co_return false;
    Ready ready = co_await watch.ReadableOrWritable();
    if (ready == Ready::kError) co_return false;
    if (ready == Ready::kRead && !PQconsumeInput(conn)) co_return false;
  }
}

boost::asio::awaitable<NextResult> ReadResult(PGconn* conn, SocketWatch& watch) {
  // Input is read only while libpq lacks it: what an earlier read brought is parsed first,
  // and a socket that has nothing yet is awaited instead of read empty.
  // Not busy also covers a connection found dead: PQgetResult then fails at once.
  for (;;) {
    if (!PQisBusy(conn)) break;
    Ready ready = co_await watch.Readable();
    if (ready != Ready::kRead) co_return NextResult{nullptr, true};
    if (!PQconsumeInput(conn) && PQisBusy(conn)) co_return NextResult{nullptr, true};
  }
  co_return NextResult{ResultHandle(PQgetResult(conn)), false};
}

}  // namespace pg
