// The pool as the server sees it: backends in pg_stat_activity, by application name.
#include <algorithm>
#include <future>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "pg_harness.h"
#include "support/waiting.h"

namespace {

using pgtest::Cluster;
using pgtest::CountingDriver;
using pgtest::QueryOne;

std::string Backends(const std::string& app) {
  std::string pids;
  for (const auto& row : Cluster().Sql("SELECT pid::text FROM pg_stat_activity WHERE application_name = '" + app +
                                       "' ORDER BY pid")) {
    pids += (pids.empty() ? "" : ",") + *row[0];
  }
  return pids;
}

struct Pooled {
  explicit Pooled(const std::string& app, const testsupport::PgCluster& cluster = Cluster())
      : app(app),
        counting(std::make_shared<CountingDriver>(pg::MakeDriver())),
        db(std::make_shared<sql::DB>(counting, cluster.Dsn("tarvelin_db") + " application_name=" + app)) {}
  std::string app;
  std::shared_ptr<CountingDriver> counting;
  std::shared_ptr<sql::DB> db;
};

// Three calls at once, given back in this order; each answers with its backend's pid.
std::vector<std::string> ThreeAtOnce(const Pooled& p, const testsupport::PgCluster& cluster = Cluster()) {
  // Declared first, so that it ends last: the gates open as they go, and the calls can end.
  std::future<std::vector<pgtest::Texts>> running;
  std::vector<std::unique_ptr<testsupport::PgGate>> gates;
  std::vector<boost::asio::awaitable<pgtest::Texts>> calls;
  for (int key = 1; key <= 3; ++key) {
    gates.push_back(std::make_unique<testsupport::PgGate>(cluster, "tarvelin_db", key));
    calls.push_back(
        pgtest::QueryTexts(p.db, "SELECT pg_backend_pid()::text FROM (SELECT " + gates.back()->Pass() + ") g"));
  }
  running = testio::RunAllInBackground(std::move(calls));
  for (auto& gate : gates) EXPECT_TRUE(gate->WaitWaiting(1)) << "the calls do not run at once";
  for (std::size_t i = 0; i < gates.size(); ++i) {
    gates[i]->Open();
    // Back in the pool before the next one goes; the third finds two idle and is closed.
    const std::size_t idle = std::min<std::size_t>(i + 1, 2);
    EXPECT_TRUE(testsupport::Eventually([&] { return p.db->Stats().idle == idle; })) << "call " << i + 1;
  }
  std::vector<std::string> pids;
  for (const pgtest::Texts& t : running.get()) {
    EXPECT_FALSE(t.failed) << t.error;
    pids.push_back(t.values.empty() ? "" : t.values[0]);
  }
  return pids;
}

TEST(PoolOnServer, KeepsTwoOfThreeAndHandsOutTheLastReturned) {
  Pooled p("pool-three");
  std::vector<std::string> pids = ThreeAtOnce(p);
  EXPECT_EQ(std::set<std::string>(pids.begin(), pids.end()).size(), 3u) << "one backend per concurrent call";
  EXPECT_EQ(p.counting->opens, 3);

  // The first two back stay idle (listed in pid order, as Backends lists them).
  std::string low = pids[0], high = pids[1];
  if (std::stoi(low) > std::stoi(high)) std::swap(low, high);
  const std::string expected = low + "," + high;
  EXPECT_TRUE(testsupport::Eventually([&] { return Backends(p.app) == expected; }))
      << "idle: " << Backends(p.app) << ", expected " << expected << " (the third one closed)";
  EXPECT_EQ(p.db->Stats().open, 2u);

  EXPECT_EQ(QueryOne(p.db, "SELECT pg_backend_pid()::text"), pids[1]) << "the one returned last";
  EXPECT_EQ(QueryOne(p.db, "SELECT pg_backend_pid()::text"), pids[1]);
  EXPECT_EQ(p.counting->opens, 3) << "taking an idle connection dials nothing";
}

TEST(PoolOnServer, IdleConnectionsEndedByTheServerAreSkippedOnTheThirdAttempt) {
  Pooled p("pool-terminated");
  ThreeAtOnce(p);
  ASSERT_TRUE(testsupport::Eventually([&] { return p.db->Stats().idle == 2 && !Backends(p.app).empty(); }));
  Cluster().Sql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = '" + p.app + "'");
  ASSERT_TRUE(testsupport::Eventually([&] { return Backends(p.app).empty(); }));
  p.counting->opens = 0;

  std::string pid = QueryOne(p.db, "SELECT pg_backend_pid()::text");
  EXPECT_EQ(Backends(p.app), pid);
  EXPECT_EQ(p.counting->opens, 1) << "two attempts on the dead idle ones, the third on a new one";
  EXPECT_EQ(p.db->Stats().open, 1u);
  EXPECT_EQ(p.db->Stats().idle, 1u);
}

TEST(PoolOnServer, ServerDownMeansOneDialPerCallAndAnError) {
  pgtest::ClearPgEnvironment();
  testsupport::PgCluster cluster;
  Pooled p("pool-down", cluster);
  cluster.Sql("CREATE DATABASE tarvelin_db");

  // Two idle connections, then the server goes: both are met, then one dial that fails.
  ThreeAtOnce(p, cluster);
  cluster.Stop();
  p.counting->opens = 0;
  pgtest::Texts down = pgtest::QueryNow(p.db, "SELECT 1");
  EXPECT_TRUE(down.failed);
  EXPECT_EQ(p.counting->opens, 1);
  EXPECT_EQ(p.db->Stats().open, 0u);

  // No idle connection left: exactly one attempt per call, nothing remembered in between.
  pgtest::Texts again = pgtest::QueryNow(p.db, "SELECT 1");
  EXPECT_TRUE(again.failed);
  EXPECT_FALSE(pgtest::ExecNow(p.db, "SELECT $1", {"x"}) == std::nullopt);
  EXPECT_EQ(p.counting->opens, 3);

  cluster.Start();
  EXPECT_EQ(QueryOne(p.db, "SELECT 'back'"), "back");
}

}  // namespace
