/*
 * Runs Exec against the shared test cluster and reads the stored rows back over a separate SQL
 * path, to check what actually arrived. Parameters go as text: empty strings stay empty rather
 * than null, dates are read month first, and bytea keeps every byte. A NUL inside a text parameter
 * is refused by the server. Server errors come back as messages ending in the SQLSTATE, and the
 * connection stays open and idle in the pool. The last test ends the pool's idle connections from
 * the server and checks that an insert still stores exactly one row.
 */
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pg_harness.h"
#include "support/waiting.h"

namespace {

using pgtest::Cluster;
using pgtest::ExecNow;
using pgtest::OpenPostgres;
using namespace std::string_literals;

const char* kInsert = "INSERT INTO events (title, description, location, date) VALUES ($1, $2, $3, $4)";

// Gives the first column of the only row, "NULL" for a SQL null, or a row count when there is not
// exactly one row, so a failing check shows what came back.
std::string One(const std::string& statement) {
  auto rows = Cluster().Sql(statement, "tarvelin_db");
  if (rows.size() != 1 || rows[0].empty()) return "rows: " + std::to_string(rows.size());
  return rows[0][0].value_or("NULL");
}

class Insert : public testing::Test {
 protected:
  // Runs once per suite. IF NOT EXISTS lets later suites in the same process reuse the cluster,
  // and the events table itself comes from Cluster().
  static void SetUpTestSuite() {
    Cluster().Sql(
        "CREATE TABLE IF NOT EXISTS dated (id bigserial PRIMARY KEY, title text, description text, location text, "
        "date date); CREATE TABLE IF NOT EXISTS blobs (id bigserial PRIMARY KEY, b bytea, t text)",
        "tarvelin_db");
  }
  // Each test gets a fresh pool handle on the test database.
  std::shared_ptr<sql::DB> db_ = OpenPostgres(Cluster().Dsn("tarvelin_db"));
};

TEST_F(Insert, StoresTheTextsAsGivenAndEmptyOnesAsEmpty) {
  auto error = ExecNow(db_, kInsert, {"Concierto <b>&</b> ñ 🎉", "", "  Plaza  ", "5 de marzo"});
  ASSERT_FALSE(error) << error->message;
  EXPECT_EQ(One("SELECT title || '|' || (description IS NULL)::text || '|' || octet_length(description) || '|' || "
                "location || '|' || date FROM events WHERE title LIKE 'Concierto%'"),
            "Concierto <b>&</b> ñ 🎉|false|0|  Plaza  |5 de marzo");
  // After the call its single connection is back in the pool as idle.
  EXPECT_EQ(db_->Stats().idle, 1u);
}

TEST_F(Insert, ServerRefusalsAreErrorsAndKeepTheConnection) {
  struct Case {
    const char* statement;
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {"INSERT INTO events (title, nosuch) VALUES ($1, $2)", {"a", "b"},
       "ERROR: column \"nosuch\" of relation \"events\" does not exist (SQLSTATE 42703)"},
      {kInsert, {"only one"}, "ERROR: bind message supplies 1 parameters, but prepared statement \"\" requires 4 (SQLSTATE 08P01)"},
      {"INSERT INTO dated (title, description, location, date) VALUES ($1, $2, $3, $4)", {"t", "d", "l", ""},
       "ERROR: invalid input syntax for type date: \"\" (SQLSTATE 22007)"},
      {"INSERT INTO dated (title, description, location, date) VALUES ($1, $2, $3, $4)", {"t", "d", "l", "13/05/2024"},
       "ERROR: date/time field value out of range: \"13/05/2024\" (SQLSTATE 22008)"},
  };
  for (const Case& c : cases) {
    auto error = ExecNow(db_, c.statement, c.args);
    ASSERT_TRUE(error) << c.statement;
    EXPECT_EQ(error->message, c.error);
    // A refusal by the server must not cost the connection: it stays the only open one and is idle
    // again.
    EXPECT_EQ(db_->Stats().open, 1u) << c.statement;
    EXPECT_EQ(db_->Stats().idle, 1u) << c.statement;
  }
}

TEST_F(Insert, DateTextReadMonthFirst) {
  ASSERT_FALSE(ExecNow(db_, "INSERT INTO dated (title, description, location, date) VALUES ($1, $2, $3, $4)",
                       {"mdy", "", "", "03/05/2024"}));
  // 03/05/2024 is stored as March 5 because BuildConfig sends datestyle ISO, MDY in options.
  EXPECT_EQ(One("SELECT date::text FROM dated WHERE title = 'mdy'"), "2024-03-05");
}

TEST_F(Insert, ByteaParameterTravelsAsHexAndNulElsewhereIsRefused) {
  const std::string bytes = "\0\xff\\x'A"s;
  ASSERT_FALSE(ExecNow(db_, "INSERT INTO blobs (b, t) VALUES ($1, $2)", {bytes, "with bytes"}));
  // The hex readback 00ff5c782741 shows all six bytes stored unchanged, including the NUL and the
  // backslash-x pair.
  EXPECT_EQ(One("SELECT encode(b, 'hex') FROM blobs WHERE t = 'with bytes'"), "00ff5c782741");

  auto error = ExecNow(db_, "INSERT INTO blobs (b, t) VALUES ($1, $2)", {"x", "cut\0short"s});
  ASSERT_TRUE(error) << "a NUL in a text must not be cut silently";
  EXPECT_EQ(error->message, "ERROR: invalid byte sequence for encoding \"UTF8\": 0x00 (SQLSTATE 22021)");
  // Nothing was stored, and the connection is idle again.
  EXPECT_EQ(One("SELECT count(*) FROM blobs WHERE t LIKE 'cut%'"), "0");
  EXPECT_EQ(db_->Stats().idle, 1u);
}

TEST_F(Insert, LargeParameterIsSentWhole) {
  // 4 MiB ending in y, so a cut anywhere shows up as a wrong length or a missing xy.
  std::string big(4 << 20, 'x');
  big.back() = 'y';
  ASSERT_FALSE(ExecNow(db_, kInsert, {"big", big, "", ""}));
  EXPECT_EQ(One("SELECT length(description) || right(description, 2) FROM events WHERE title = 'big'"),
            std::to_string(big.size()) + "xy");
}

// Two concurrent gated queries force two connections. The server then ends both, so the pool holds
// two dead idle connections when the insert runs.
TEST(InsertRetry, IdleConnectionsEndedByTheServerStillStoreExactlyOneRow) {
  const std::string app = "insert-terminated";
  auto counting = std::make_shared<pgtest::CountingDriver>(pg::MakeDriver());
  auto db = std::make_shared<sql::DB>(counting, Cluster().Dsn("tarvelin_db") + " application_name=" + app);
  {
    // Two calls held at once, each on a connection of its own, leave two idle connections.
    std::future<std::vector<pgtest::Texts>> running;  // ends after the gate
    testsupport::PgGate gate(Cluster(), "tarvelin_db", 1);
    std::vector<boost::asio::awaitable<pgtest::Texts>> calls;
    // Both queries wait at the same gate, so WaitWaiting(2) shows they run at once on separate
    // connections.
    for (int i = 0; i < 2; ++i) calls.push_back(pgtest::QueryTexts(db, "SELECT " + gate.Pass() + "::text"));
    running = testio::RunAllInBackground(std::move(calls));
    ASSERT_TRUE(gate.WaitWaiting(2));
    gate.Open();
    for (const pgtest::Texts& t : running.get()) ASSERT_FALSE(t.failed) << t.error;
  }
  ASSERT_EQ(db->Stats().idle, 2u);
  Cluster().Sql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = '" + app + "'");
  ASSERT_TRUE(testsupport::Eventually(
      [&] { return One("SELECT count(*) FROM pg_stat_activity WHERE application_name = '" + app + "'") == "0"; }));
  // Reset, so only dials made by the insert are counted.
  counting->opens = 0;

  auto error = ExecNow(db, kInsert, {"once only", "", "", ""});
  ASSERT_FALSE(error) << error->message;
  EXPECT_EQ(One("SELECT count(*) FROM events WHERE title = 'once only'"), "1");
  // One dial and one row: the dead idle connections are passed over and the insert runs once, on a
  // new connection.
  EXPECT_EQ(counting->opens, 1);
  EXPECT_EQ(db->Stats().open, 1u);
}

}  // namespace
