#include "pg/connection.h"

#include <optional>

#include <boost/asio/this_coro.hpp>

#include "pg/bytea_text.h"
#include "pg/column_text.h"
#include "pg/messages.h"
#include "pg/result_rows.h"
#include "pg/wire.h"

namespace pg {

namespace asio = boost::asio;
using sql::ExecOutcome;
using sql::Health;
using sql::QueryOutcome;

namespace {

bool Broken(PGconn* conn) { return PQstatus(conn) == CONNECTION_BAD; }

bool IsCopy(ExecStatusType status) {
  return status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH;
}

bool IsSuccess(ExecStatusType status) {
  return status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK || status == PGRES_EMPTY_QUERY;
}

// What the server answers for a text value holding a NUL byte; libpq would cut the value
// short there instead, as its text parameters are C strings.
constexpr const char* kNulInText = "ERROR: invalid byte sequence for encoding \"UTF8\": 0x00 (SQLSTATE 22021)";
constexpr const char* kNulInStatement = "statement contains a NUL byte";

}  // namespace

asio::awaitable<QueryOutcome> Connection::Query(const std::string& statement) {
  PGconn* c = conn_.get();
  if (statement.find('\0') != std::string::npos) {
    co_return QueryOutcome{Health::kSound, sql::Error{kNulInStatement}, nullptr};
  }
  SocketWatch& watch = watch_;
  // Every break below is safe to retry: a query whose stream ended, or that never left.
  if (!watch.Attach(co_await asio::this_coro::executor)) {
    co_return QueryOutcome{Health::kBadRetry, sql::Error{ConnError(c)}, nullptr};
  }
  if (!PQsendQuery(c, statement.c_str()) || !co_await Flush(c, watch)) {
    co_return QueryOutcome{Health::kBadRetry, sql::Error{ConnError(c)}, nullptr};
  }

  // The first result decides the outcome; the rest is read only to bring the connection
  // back to ready.
  ResultHandle first;
  std::optional<std::string> error;
  bool seen = false;
  for (;;) {
    NextResult next = co_await ReadResult(c, watch);
    if (next.stuck) co_return QueryOutcome{Health::kBadRetry, sql::Error{ConnError(c)}, nullptr};
    if (!next.result) break;
    ExecStatusType status = PQresultStatus(next.result.get());
    if (IsCopy(status)) co_return QueryOutcome{Health::kBad, sql::Error{"COPY is not supported"}, nullptr};
    if (seen) continue;
    seen = true;
    if (IsSuccess(status)) {
      first = std::move(next.result);
    } else {
      error = ResultError(next.result.get());
    }
  }
  if (Broken(c)) co_return QueryOutcome{Health::kBadRetry, sql::Error{error.value_or(ConnError(c))}, nullptr};
  if (error) co_return QueryOutcome{Health::kSound, sql::Error{std::move(*error)}, nullptr};
  co_return QueryOutcome{Health::kSound, std::nullopt, std::make_unique<ResultRows>(std::move(first))};
}

asio::awaitable<ExecOutcome> Connection::Exec(const std::string& statement,
                                              const std::vector<std::string>& args) {
  PGconn* c = conn_.get();
  if (statement.find('\0') != std::string::npos) co_return ExecOutcome{Health::kSound, sql::Error{kNulInStatement}};
  SocketWatch& watch = watch_;
  if (!watch.Attach(co_await asio::this_coro::executor)) {
    co_return ExecOutcome{Health::kBadRetry, sql::Error{ConnError(c)}};
  }

  // Round trip 1. Pipeline mode puts exactly Parse, Describe and one Sync on the wire. It
  // changes nothing on the server, so a break anywhere in it is safe to retry.
  if (!PQenterPipelineMode(c) || !PQsendPrepare(c, "", statement.c_str(), 0, nullptr) ||
      !PQsendDescribePrepared(c, "") || !PQpipelineSync(c) || !co_await Flush(c, watch)) {
    co_return ExecOutcome{Health::kBadRetry, sql::Error{ConnError(c)}};
  }
  ResultHandle described;
  std::optional<std::string> error;
  int command = 0;  // 0: the Parse, 1: the Describe
  bool synced = false;
  while (!synced) {
    NextResult next = co_await ReadResult(c, watch);
    if (next.stuck) break;
    if (!next.result) {
      if (Broken(c) || ++command > 2) break;
      continue;
    }
    ExecStatusType status = PQresultStatus(next.result.get());
    if (status == PGRES_PIPELINE_SYNC) {
      synced = true;
    } else if (status == PGRES_COMMAND_OK) {
      if (command == 1) described = std::move(next.result);
    } else if (status != PGRES_PIPELINE_ABORTED && !error) {
      error = ResultError(next.result.get());
    }
  }
  if (!synced || Broken(c) || !PQexitPipelineMode(c)) {
    co_return ExecOutcome{Health::kBadRetry, sql::Error{error.value_or(ConnError(c))}};
  }
  if (error) co_return ExecOutcome{Health::kSound, sql::Error{std::move(*error)}};

  const int described_params = described ? PQnparams(described.get()) : 0;
  std::vector<std::string> hex(args.size());
  std::vector<const char*> values(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    const int index = static_cast<int>(i);
    if (index < described_params && PQparamtype(described.get(), index) == oid::kBytea) {
      hex[i] = ByteaHex(args[i]);
      values[i] = hex[i].c_str();
    } else if (args[i].find('\0') != std::string::npos) {
      co_return ExecOutcome{Health::kSound, sql::Error{kNulInText}};
    } else {
      values[i] = args[i].c_str();  // never null: an empty text is a value of length zero
    }
  }

  // A session the server has ended since shows up here, before any byte of trip 2 goes out.
  // The one read that may find nothing, on purpose: the end of the stream can have come
  // with the answer to trip 1.
  PQconsumeInput(c);
  if (Broken(c)) co_return ExecOutcome{Health::kBadRetry, sql::Error{ConnError(c)}};

  // Round trip 2: Bind, Execute, Sync (libpq adds a Describe of the portal, to which the
  // server answers NoData). From the send on, the row may be stored, and libpq cannot tell
  // whether any byte went out: a failed write only sets its write_failed flag, drops the
  // buffered output and reports success, so that the server's last words can still be
  // read. Every break from here on therefore ends the call, never to be attempted again.
  if (!PQsendQueryPrepared(c, "", static_cast<int>(args.size()), values.data(), nullptr, nullptr, 0) ||
      !co_await Flush(c, watch)) {
    co_return ExecOutcome{Health::kBad, sql::Error{ConnError(c)}};
  }
  for (;;) {
    NextResult next = co_await ReadResult(c, watch);
    if (next.stuck) co_return ExecOutcome{Health::kBad, sql::Error{error.value_or(ConnError(c))}};
    if (!next.result) break;
    ExecStatusType status = PQresultStatus(next.result.get());
    if (IsCopy(status)) co_return ExecOutcome{Health::kBad, sql::Error{"COPY is not supported"}};
    if (!IsSuccess(status) && !error) error = ResultError(next.result.get());
  }
  if (Broken(c)) co_return ExecOutcome{Health::kBad, sql::Error{error.value_or(ConnError(c))}};
  if (error) co_return ExecOutcome{Health::kSound, sql::Error{std::move(*error)}};
  co_return ExecOutcome{};
}

}  // namespace pg
