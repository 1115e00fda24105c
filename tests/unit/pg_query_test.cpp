/*
 * Checks against a running server how query results read as text and as integers, and how the pool
 * behaves around them. The suite builds one table with a column per entry of Kinds, then reads
 * each column back and compares it with the expected text. The other tests open their own DB and
 * run statements through the harness helpers. They check both the values and the pool's open and
 * idle counts afterwards.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pg_harness.h"

namespace {

using pgtest::Cluster;
using pgtest::OpenPostgres;
using pgtest::QueryNow;
using pgtest::QueryOne;
using namespace std::string_literals;

// One column to create: its SQL type, the literal inserted into it, and the exact text the column
// must read back as.
struct Kind {
  const char* type;
  const char* literal;
  std::string expected;
};

// Built once on first use and shared by the suite setup and the test, so column cN always matches
// entry N. Dates read back as midnight UTC in RFC 3339 form and times on year 0000. Double
// precision switches to an exponent for 1e6 and 0.00001 but not for 123456.
const std::vector<Kind>& Kinds() {
  // The bytea entry ends in the s literal suffix so the expected std::string keeps its leading
  // zero byte; a plain char pointer would end there.
  static const std::vector<Kind> kinds = {
      {"smallint", "-32768", "-32768"},
      {"integer", "2147483647", "2147483647"},
      {"bigint", "9007199254740993", "9007199254740993"},
      {"text", "'<b>&amp; \u2028 ñ 🎉'", "<b>&amp; \u2028 ñ 🎉"},
      {"varchar(10)", "'  x  '", "  x  "},
      {"\"char\"", "'c'", "c"},
      {"character(5)", "'ab'", "ab   "},
      {"date", "'2024-03-05'", "2024-03-05T00:00:00Z"},
      {"date", "'03/05/2024'", "2024-03-05T00:00:00Z"},  // month first under ISO, MDY
      {"date", "'infinity'", "infinity"},
      {"date", "'-infinity'", "-infinity"},
      {"timestamp", "'2024-03-05 14:07:09.12'", "2024-03-05T14:07:09.12Z"},
      {"timestamp", "'2024-03-05 14:07:09'", "2024-03-05T14:07:09Z"},
      {"timestamp", "'infinity'", "infinity"},
      {"timestamptz", "'2024-03-05 14:07:09.5+00'", "2024-03-05T14:07:09.5Z"},
      {"time", "'14:07:09.25'", "0000-01-01T14:07:09.25Z"},
      {"timetz", "'14:07:09+05:30'", "0000-01-01T14:07:09+05:30"},
      {"boolean", "true", "true"},
      {"boolean", "false", "false"},
      {"real", "1.1", "1.1"},
      {"double precision", "0.1", "0.1"},
      {"double precision", "1e6", "1e+06"},
      {"double precision", "123456", "123456"},
      {"double precision", "0.00001", "1e-05"},
      {"double precision", "'NaN'", "NaN"},
      {"double precision", "'Infinity'", "+Inf"},
      {"double precision", "'-Infinity'", "-Inf"},
      {"bytea", "'\\x00ff41'::bytea", "\0\xff" "A"s},
      {"numeric", "12.500", "12.500"},
      {"uuid", "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'", "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"},
      {"json", "'{\"a\": [1, 2]}'", "{\"a\": [1, 2]}"},
  };
  return kinds;
}

// One table with a column of each kind, made once; the session's zone is fixed at UTC.
class ColumnValues : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Dropping first lets a rerun against the same cluster start from a fresh table.
    std::string create = "DROP TABLE IF EXISTS kinds; CREATE TABLE kinds (";
    std::string insert = "INSERT INTO kinds VALUES (";
    for (std::size_t i = 0; i < Kinds().size(); ++i) {
      // Example: entries 0 and 1 add "c0 smallint, c1 integer"; the index becomes the column name
      // the test later selects.
      create += (i ? ", c" : "c") + std::to_string(i) + " " + Kinds()[i].type;
      insert += (i ? ", " : "") + std::string(Kinds()[i].literal);
    }
    // Both statements go in one call, and the extra column nothing receives a NULL, so the row
    // holds one more value than Kinds has entries.
    Cluster().Sql(create + ", nothing text); " + insert + ", NULL)", "tarvelin_db");
  }
  // Each test gets its own DB whose session zone is UTC, which is why timestamptz values read back
  // with a Z suffix.
  std::shared_ptr<sql::DB> db_ = OpenPostgres(Cluster().Dsn("tarvelin_db") + " timezone=UTC");
};

TEST_F(ColumnValues, ReadAsTextByColumnType) {
  for (std::size_t i = 0; i < Kinds().size(); ++i) {
    // Reads each column on its own; the message names type and literal because date and double
    // precision occur more than once.
    EXPECT_EQ(QueryOne(db_, "SELECT c" + std::to_string(i) + " FROM kinds"), Kinds()[i].expected)
        << Kinds()[i].type << " " << Kinds()[i].literal;
  }
}

// The outcome follows the text each value reads as, not the column type. For example, 3::float8
// reads as 3 and passes, but 1e6::float8 reads as 1e+06 and fails. A leading space, a fraction,
// NULL and a numeric beyond 64 bits fail too.
TEST(ScanInteger, IntegerColumnsAndDecimalTextOnly) {
  auto db = OpenPostgres(Cluster().Dsn("tarvelin_db"));
  struct Case {
    const char* expr;
    bool ok;
    std::int64_t value;
  } cases[] = {
      {"9223372036854775807::int8", true, INT64_MAX},
      {"(-5)::int2", true, -5},
      {"2147483647::int4", true, 2147483647},
      {"12::numeric", true, 12},
      {"3::float8", true, 3},
      {"'+7'::text", true, 7},
      {"'99999999999999999999'::numeric", false, 0},
      {"12.5::numeric", false, 0},
      {"true", false, 0},
      {"1e6::float8", false, 0},
      {"' 7'::text", false, 0},
      {"NULL::int4", false, 0},
      {"'2024-03-05'::date", false, 0},
  };
  for (const Case& c : cases) {
    auto result = testio::RunIo([](std::shared_ptr<sql::DB> db, std::string expr)
                                    -> boost::asio::awaitable<std::pair<bool, std::int64_t>> {
      sql::Rows rows = co_await db->Query("SELECT " + expr);
      std::int64_t value = 0;
      // Short-circuits, so a failed query never calls Next, and a missing row or a Scan refusal
      // both count as not ok.
      bool ok = !rows.Failed() && rows.Next() && rows.Scan(value);
      co_return std::make_pair(ok, value);
    }(db, c.expr));
    EXPECT_EQ(result.first, c.ok) << c.expr;
    if (c.ok) {
      EXPECT_EQ(result.second, c.value) << c.expr;
    }
  }
}

TEST(Query, NullFailsTheScan) {
  auto db = OpenPostgres(Cluster().Dsn("tarvelin_db"));
  // The query itself succeeds; only reading NULL into a text destination fails, and that is
  // reported as scan_failed rather than failed.
  pgtest::Texts texts = QueryNow(db, "SELECT NULL::text");
  EXPECT_FALSE(texts.failed);
  EXPECT_TRUE(texts.scan_failed);
}

TEST(Query, ServerErrorIsAValueAndKeepsTheConnection) {
  auto db = OpenPostgres(Cluster().Dsn("tarvelin_db"));
  pgtest::Texts texts = QueryNow(db, "SELECT id, nosuch FROM events");
  EXPECT_TRUE(texts.failed);
  // The server's error comes back as text in the call's result, with its SQLSTATE, not as an
  // exception.
  EXPECT_EQ(texts.error, "ERROR: column \"nosuch\" does not exist (SQLSTATE 42703)");
  // One connection open and idle after the error shows a statement error does not cost the
  // connection, and the next query reuses it without opening another.
  EXPECT_EQ(db->Stats().open, 1u);
  EXPECT_EQ(db->Stats().idle, 1u);
  EXPECT_EQ(QueryOne(db, "SELECT 'still usable'"), "still usable");
  EXPECT_EQ(db->Stats().open, 1u);
}

TEST(Query, ReadsEveryRowInServerOrderAndGivesTheConnectionBack) {
  auto db = OpenPostgres(Cluster().Dsn("tarvelin_db"));
  // Enough rows to check that every one is read, in server order, before the connection goes back
  // to the pool.
  pgtest::Texts texts = QueryNow(db, "SELECT g::text FROM generate_series(1, 50000) g");
  ASSERT_FALSE(texts.failed) << texts.error;
  ASSERT_EQ(texts.values.size(), 50000u);
  EXPECT_EQ(texts.values.front(), "1");
  EXPECT_EQ(texts.values.back(), "50000");
  EXPECT_EQ(db->Stats().idle, 1u);
}

TEST(Query, ManyAtOnceOnSeveralThreads) {
  auto db = OpenPostgres(Cluster().Dsn("tarvelin_db"));
  std::vector<boost::asio::awaitable<pgtest::Texts>> calls;
  // 24 calls that each sleep on the server, run on 4 threads, so several connections are open at
  // once; afterwards only two remain, both idle, because the pool keeps no more than two.
  for (int i = 0; i < 24; ++i) {
    calls.push_back(pgtest::QueryTexts(db, "SELECT " + std::to_string(i) + "::text, pg_sleep(0.05)"));
  }
  std::vector<pgtest::Texts> results = testio::RunAll(std::move(calls), 4);
  for (std::size_t i = 0; i < results.size(); ++i) {
    ASSERT_FALSE(results[i].failed) << results[i].error;
  }
  EXPECT_EQ(db->Stats().open, 2u);
  EXPECT_EQ(db->Stats().idle, 2u);
}

}  // namespace
