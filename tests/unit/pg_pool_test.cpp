// The pool as the server sees it: backends in pg_stat_activity, by application name.
#include <chrono>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "pg_harness.h"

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

// The server notices a closed client, or ends a terminated backend, a moment later.
bool Eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 100; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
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

// Three calls at once, ending in this order; each answers with its backend's pid.
std::vector<std::string> ThreeAtOnce(const std::shared_ptr<sql::DB>& db) {
  std::vector<boost::asio::awaitable<pgtest::Texts>> calls;
  for (const char* seconds : {"0.2", "0.5", "0.8"}) {
    calls.push_back(pgtest::QueryTexts(db, std::string("SELECT pg_backend_pid()::text FROM pg_sleep(") + seconds + ")"));
  }
  std::vector<std::string> pids;
  for (const pgtest::Texts& t : testio::RunAll(std::move(calls))) {
    EXPECT_FALSE(t.failed) << t.error;
    pids.push_back(t.values.empty() ? "" : t.values[0]);
  }
  return pids;
}

TEST(PoolOnServer, KeepsTwoOfThreeAndHandsOutTheLastReturned) {
  Pooled p("pool-three");
  std::vector<std::string> pids = ThreeAtOnce(p.db);
  EXPECT_EQ(std::set<std::string>(pids.begin(), pids.end()).size(), 3u) << "one backend per concurrent call";
  EXPECT_EQ(p.counting->opens, 3);

  // The first two back stay idle (listed in pid order, as Backends lists them).
  std::string low = pids[0], high = pids[1];
  if (std::stoi(low) > std::stoi(high)) std::swap(low, high);
  const std::string expected = low + "," + high;
  EXPECT_TRUE(Eventually([&] { return Backends(p.app) == expected; }))
      << "idle: " << Backends(p.app) << ", expected " << expected << " (the third one closed)";
  EXPECT_EQ(p.db->Stats().open, 2u);

  EXPECT_EQ(QueryOne(p.db, "SELECT pg_backend_pid()::text"), pids[1]) << "the one returned last";
  EXPECT_EQ(QueryOne(p.db, "SELECT pg_backend_pid()::text"), pids[1]);
  EXPECT_EQ(p.counting->opens, 3) << "taking an idle connection dials nothing";
}

TEST(PoolOnServer, IdleConnectionsEndedByTheServerAreSkippedOnTheThirdAttempt) {
  Pooled p("pool-terminated");
  ThreeAtOnce(p.db);
  ASSERT_TRUE(Eventually([&] { return p.db->Stats().idle == 2 && !Backends(p.app).empty(); }));
  Cluster().Sql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = '" + p.app + "'");
  ASSERT_TRUE(Eventually([&] { return Backends(p.app).empty(); }));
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
  ThreeAtOnce(p.db);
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
