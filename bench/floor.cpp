// The cost floor of the service's two database paths: what libpq alone spends on them, for
// bench/cost.sh. Blocking libpq on one connection per client thread, in a loop for a fixed
// time:
//   list    the listing's SELECT as one simple Query, its rows written as the same escaped
//           JSON into a reused buffer, which is written to /dev/null
//   insert  the insert as the service makes it: Parse + Describe + Sync in one round trip,
//           then Bind + Execute + Sync with four text parameters in a second
// Prints the loops done and the process's CPU time per loop.
//   bench_floor list|insert CLIENTS SECONDS   (libpq's environment names the server)
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <libpq-fe.h>

#include "pg/handles.h"
#include "server/event_json.h"
#include "sql/int_text.h"

namespace {

using Clock = std::chrono::steady_clock;

using Conn = pg::ConnHandle;
using Result = pg::ResultHandle;

[[noreturn]] void Fail(const char* what, PGconn* c) {
  std::fprintf(stderr, "bench_floor: %s: %s", what, c ? PQerrorMessage(c) : "\n");
  std::exit(1);
}

std::string_view Value(const PGresult* r, int row, int column) {
  return {PQgetvalue(r, row, column), static_cast<std::size_t>(PQgetlength(r, row, column))};
}

void List(PGconn* c, std::string& json, int devnull) {
  Result r(PQexec(c, "SELECT id, title, description, location, date FROM events"));
  if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) Fail("select", c);
  server::EventsJSONWriter out(json);
  const int rows = PQntuples(r.get());
  for (int i = 0; i < rows; ++i) {
    std::int64_t id = 0;
    if (!sql::ParseInt64(Value(r.get(), i, 0), id)) Fail("id", nullptr);
    out.Add(id, Value(r.get(), i, 1), Value(r.get(), i, 2), Value(r.get(), i, 3), Value(r.get(), i, 4));
  }
  out.Finish();
  if (::write(devnull, json.data(), json.size()) < 0) Fail("write", nullptr);
}

void Insert(PGconn* c) {
  static const char* kInsert = "INSERT INTO events (title, description, location, date) VALUES ($1, $2, $3, $4)";
  // Round trip 1: the statement parsed and its parameter types described.
  if (!PQenterPipelineMode(c) || !PQsendPrepare(c, "", kInsert, 0, nullptr) || !PQsendDescribePrepared(c, "") ||
      !PQpipelineSync(c)) {
    Fail("prepare", c);
  }
  for (bool synced = false; !synced;) {
    Result r(PQgetResult(c));
    if (!r) continue;  // the end of one command's results
    ExecStatusType status = PQresultStatus(r.get());
    if (status == PGRES_PIPELINE_SYNC) {
      synced = true;
    } else if (status != PGRES_COMMAND_OK) {
      Fail("describe", c);
    }
  }
  if (!PQexitPipelineMode(c)) Fail("pipeline", c);
  // Round trip 2: bound and executed.
  const char* values[] = {"Concierto", "Orquesta de cámara", "Auditorio", "2024-05-01"};
  Result r(PQexecPrepared(c, "", 4, values, nullptr, nullptr, 0));
  if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) Fail("insert", c);
}

double CpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_floor list|insert CLIENTS SECONDS\n");
    return 2;
  }
  const std::string mode = argv[1];
  const int clients = std::atoi(argv[2]);
  const auto duration = std::chrono::duration<double>(std::atof(argv[3]));
  if ((mode != "list" && mode != "insert") || clients < 1) return 2;

  std::vector<Conn> conns;
  for (int i = 0; i < clients; ++i) {
    conns.emplace_back(PQconnectdb(""));
    if (PQstatus(conns.back().get()) != CONNECTION_OK) Fail("connect", conns.back().get());
  }
  const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  std::atomic<long> loops{0};
  const double cpu_before = CpuSeconds();
  const Clock::time_point start = Clock::now();
  const Clock::time_point end = start + std::chrono::duration_cast<Clock::duration>(duration);
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, c = conns[static_cast<std::size_t>(i)].get()] {
      std::string json;
      long done = 0;
      while (Clock::now() < end) {
        if (mode == "list") {
          List(c, json, devnull);
        } else {
          Insert(c);
        }
        ++done;
      }
      loops += done;
    });
  }
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = CpuSeconds() - cpu_before;
  std::printf("loops %ld seconds %.3f cpu_us_per_loop %.2f per_second %.1f\n", loops.load(), seconds,
              loops ? cpu * 1e6 / static_cast<double>(loops.load()) : 0.0, static_cast<double>(loops.load()) / seconds);
  return 0;
}
