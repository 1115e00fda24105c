// GET /events through the real binary against a real PostgreSQL: the reply's exact bytes for
// each column type, escaping, row order, unreadable rows and a database that cannot answer.
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/http_client.h"
#include "support/events_cluster.h"
#include "support/service.h"

namespace testsupport {
namespace {

using ::testing::HasSubstr;

// The exact Content-Type that ExpectJson demands of every JSON reply, compared byte for byte.
constexpr const char* kJsonType = "application/json; charset=utf-8";
// The fixed failure body; it is 36 bytes long, which is why the failure checks below expect a
// Content-Length of "36" or a body size of 36u.
constexpr const char* kFailed = R"({"error":"Error al obtener eventos"})";
// The service's start-up line on standard output; ServerWithoutTheDatabaseOrStopped waits for it
// before sending a request to a service whose server is stopped.
const std::string kStartLine = "\xF0\x9F\x93\xA6 Conectado a PostgreSQL correctamente\n";

// Every test lays out the public schema anew.
std::vector<PgRow> Db(const std::string& sql) { return EventsSql(sql); }

// Each service names its connections, so that the server's view of one service is not
// muddled by the backends of one that a previous test ended.
std::string NextAppName() {
  // A function-local static, so names keep counting up across every test in the process: the first
  // call gives listing-1, the second listing-2, and no two services share a name.
  static int counter = 0;
  return "listing-" + std::to_string(++counter);
}

// Release mode and the port are always forced. A caller's PGAPPNAME is kept, so the fixture's app_
// can later find the service's backends. EXPECT rather than ASSERT lets a service that never
// listens still be returned, and the test then fails on its requests.
std::unique_ptr<Service> StartService(Environment env, int db_port) {
  ServiceOptions options;
  options.env = std::move(env);
  options.env.Set("EVENTS_MODE", "release").Set("PGPORT", std::to_string(db_port));
  // An environment without PGAPPNAME, as Restart usually passes, gets a fresh name. After such a
  // restart, app_ no longer names the service's connections.
  if (!options.env.Get("PGAPPNAME")) options.env.Set("PGAPPNAME", NextAppName());
  auto service = std::make_unique<Service>(std::move(options));
  EXPECT_EQ(service->WaitListening(), Service::Readiness::Listening);
  return service;
}

// Status, content type and body must all match exactly, so one extra byte of whitespace in the
// body fails the test.
void ExpectJson(const Response& r, int status, const std::string& body) {
  EXPECT_EQ(r.status, status);
  EXPECT_EQ(r.Value("Content-Type"), kJsonType);
  EXPECT_EQ(r.body, body);
}

// The listing of a single row whose date field holds `date` as written in JSON.
std::string OneRow(const std::string& id, const std::string& date) {
  // The id is spliced in bare as a JSON number and the date inside quotes, so `date` must already
  // be escaped. OneRow("7", "x") gives
  // [{"id":7,"title":"","description":"","location":"","date":"x"}].
  return R"([{"id":)" + id + R"(,"title":"","description":"","location":"","date":")" + date + R"("}])";
}

class Listing : public ::testing::Test {
 protected:
  // The schema is dropped before the service starts, so every test begins with no events table,
  // and the service connects under the name app_.
  void SetUp() override {
    Db("DROP SCHEMA public CASCADE; CREATE SCHEMA public");
    service_ = StartService(Environment::Clean().Set("PGAPPNAME", app_), EventsCluster().port());
  }

  // Replaces the service, for a test that needs another environment.
  void Restart(Environment env) {
    // The old service is destroyed before the new one is made, so at most one of them is running
    // at a time.
    service_.reset();
    service_ = StartService(std::move(env), EventsCluster().port());
  }

  // Both types are spliced into the SQL as they are. The defaults, bigint and text, are the shapes
  // that most tests read back.
  static void CreateEvents(const std::string& id_type = "bigint", const std::string& date_type = "text") {
    Db("CREATE TABLE events (id " + id_type + ", title text, description text, location text, date " +
       date_type + ")");
  }

  // Initialized when the fixture is constructed, before SetUp passes it to StartService.
  const std::string app_ = NextAppName();
  std::unique_ptr<Service> service_;
};

TEST_F(Listing, EmptyTableIsNullNotAnArray) {
  CreateEvents();
  const Response r = Get("/events");
  // An empty table is written as JSON null, not as an empty array.
  ExpectJson(r, 200, "null");
  // Four bytes, the length of "null".
  EXPECT_EQ(r.Value("Content-Length"), "4");
}

TEST_F(Listing, OneRowHasAllFiveKeysInOrder) {
  CreateEvents();
  Db("INSERT INTO events VALUES (7, 'Feria', 'Libros', 'Plaza Mayor', '2024-05-01')");
  ExpectJson(Get("/events"), 200,
             R"([{"id":7,"title":"Feria","description":"Libros","location":"Plaza Mayor","date":"2024-05-01"}])");
}

TEST_F(Listing, ZeroAndEmptyValuesAreWrittenNotLeftOut) {
  CreateEvents();
  Db("INSERT INTO events VALUES (0, '', '', '', '')");
  ExpectJson(Get("/events"), 200, OneRow("0", ""));
}

TEST_F(Listing, RowsKeepTheServersOrder) {
  CreateEvents();
  // A heap scan returns the rows as inserted, which is not the order of the ids.
  Db("INSERT INTO events VALUES (3, 'c', '', '', ''), (1, 'a', '', '', ''), (2, 'b', '', '', '')");
  // The expected order 3, 1, 2 is insertion order, so a reply sorted by id would fail.
  ExpectJson(Get("/events"), 200,
             R"([{"id":3,"title":"c","description":"","location":"","date":""},)"
             R"({"id":1,"title":"a","description":"","location":"","date":""},)"
             R"({"id":2,"title":"b","description":"","location":"","date":""}])");
}

TEST_F(Listing, QueryStringAndBodyAreNotRead) {
  CreateEvents();
  Db("INSERT INTO events VALUES (1, 'x', '', '', '')");
  const std::string expected = R"([{"id":1,"title":"x","description":"","location":"","date":""}])";
  ExpectJson(Get("/events?id=2&title=y"), 200, expected);
  // The body asks for id 2, yet the reply is the whole table, the same as for the bare request.
  ExpectJson(Exchange(RequestText("GET", "/events", {}, R"({"id":2})")), 200, expected);
}

// 300 rows make a reply long enough to be sent in pieces; every row's expected text is built in
// the same form as the SQL that produced it.
TEST_F(Listing, LongListingArrivesWholeInEitherFraming) {
  CreateEvents();
  Db("INSERT INTO events SELECT n, 'evento ' || n, repeat('d', 20), 'sala', '2024-01-01' "
     "FROM generate_series(1, 300) AS n");
  std::string expected = "[";
  for (int n = 1; n <= 300; ++n) {
    if (n > 1) expected += ",";
    expected += R"({"id":)" + std::to_string(n) + R"(,"title":"evento )" + std::to_string(n) +
                R"(","description":"dddddddddddddddddddd","location":"sala","date":"2024-01-01"})";
  }
  expected += "]";

  const Response chunked = Get("/events");
  ExpectJson(chunked, 200, expected);
  // Over HTTP/1.1 the body arrives chunked.
  EXPECT_EQ(chunked.framing, Framing::Chunked);

  const Response old = Exchange(RequestText("GET", "/events", {}, std::nullopt, "HTTP/1.0"));
  ExpectJson(old, 200, expected);
  // An HTTP/1.0 client cannot take chunks, so the body runs until the connection closes.
  EXPECT_EQ(old.framing, Framing::UntilClose);
}

// ---- Column values --------------------------------------------------------------------

struct Conversion {
  // A SQL column type, spliced into CREATE TABLE.
  const char* type;
  const char* literal;   // SQL
  const char* expected;  // as written inside the JSON string
};

// Read on a connection at UTC (the zone-dependent type has a test of its own below).
const Conversion kConversions[] = {
    {"date", "'2024-03-05'", "2024-03-05T00:00:00Z"},
    {"date", "'infinity'", "infinity"},
    {"date", "'-infinity'", "-infinity"},
    {"timestamp", "'2024-03-05 14:07:09.12'", "2024-03-05T14:07:09.12Z"},
    {"timestamp", "'2024-03-05 14:07:09'", "2024-03-05T14:07:09Z"},
    {"timestamp", "'2024-03-05 14:07:09.000001'", "2024-03-05T14:07:09.000001Z"},
    {"timestamp", "'infinity'", "infinity"},
    {"timestamp", "'-infinity'", "-infinity"},
    {"timestamptz", "'infinity'", "infinity"},
    {"timestamptz", "'-infinity'", "-infinity"},
    {"timestamptz", "'2024-03-05 14:07:09.5+00'", "2024-03-05T14:07:09.5Z"},
    {"time", "'14:07:09'", "0000-01-01T14:07:09Z"},
    {"time", "'14:07:09.250'", "0000-01-01T14:07:09.25Z"},
    {"timetz", "'14:07:09+02'", "0000-01-01T14:07:09+02:00"},
    {"timetz", "'14:07:09.5-03:30'", "0000-01-01T14:07:09.5-03:30"},
    {"timetz", "'14:07:09+00'", "0000-01-01T14:07:09Z"},
    {"boolean", "true", "true"},
    {"boolean", "false", "false"},
    {"real", "1.5", "1.5"},
    {"real", "0.1", "0.1"},
    {"real", "1e6", "1e+06"},
    {"real", "-3.25e-7", "-3.25e-07"},
    {"double precision", "0.1::float8 + 0.2::float8", "0.30000000000000004"},
    {"double precision", "123456", "123456"},
    {"double precision", "1234567", "1.234567e+06"},
    {"double precision", "0.0001", "0.0001"},
    {"double precision", "0.00001234", "1.234e-05"},
    {"double precision", "1e100", "1e+100"},
    {"double precision", "-0.5", "-0.5"},
    {"bytea", "'\\x616263'", "abc"},
    {"bytea", "'\\x3c263e'", "\\u003c\\u0026\\u003e"},
    {"bytea", "'\\xff41'", "\\ufffdA"},
    {"bytea", "'\\xc3a9e282'", "\xC3\xA9\\ufffd\\ufffd"},  // é, then a cut-short sequence
    {"character(5)", "'ab'", "ab   "},
    {"varchar(10)", "'ab '", "ab "},
    {"\"char\"", "'z'", "z"},
    {"smallint", "-7", "-7"},
    {"integer", "2147483647", "2147483647"},
    {"bigint", "-9223372036854775808", "-9223372036854775808"},
    {"numeric", "1.50", "1.50"},
    {"numeric", "'NaN'", "NaN"},
    {"uuid", "'A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11'", "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"},
    {"json", "'{\"a\": [1, \"<\"]}'", "{\\\"a\\\": [1, \\\"\\u003c\\\"]}"},
    {"jsonb", "'{\"b\":1,  \"a\":2}'", "{\\\"a\\\": 2, \\\"b\\\": 1}"},
    {"interval", "'1 day 2 hours'", "1 day 02:00:00"},
};

// PGTZ=UTC fixes the zone of the connection, which the date, timestamp and timestamptz rows depend
// on.
TEST_F(Listing, ColumnValuesAsText) {
  Restart(Environment::Clean().Set("PGTZ", "UTC"));
  // One fixture table with a column of each type; the listing reads one column at a time
  // into the date field through a view named events.
  std::string columns, values;
  // Builds one column per entry. The first two entries give "c0 date, c1 date" and "'2024-03-05',
  // 'infinity'".
  for (std::size_t i = 0; i < std::size(kConversions); ++i) {
    if (i > 0) {
      columns += ", ";
      values += ", ";
    }
    columns += "c" + std::to_string(i) + " " + kConversions[i].type;
    values += kConversions[i].literal;
  }
  // A single row holds every sample value, so each value is inserted once and read through the
  // view.
  Db("CREATE TABLE samples (" + columns + "); INSERT INTO samples VALUES (" + values + ")");
  for (std::size_t i = 0; i < std::size(kConversions); ++i) {
    const Conversion& c = kConversions[i];
    SCOPED_TRACE(std::string(c.type) + " " + c.literal);
    // The view is rebuilt for each column, and its date column takes the type of ci, so the
    // service reads a different SQL type each time while the five names stay the same.
    Db("DROP VIEW IF EXISTS events; CREATE VIEW events AS SELECT 1::bigint AS id, ''::text AS title, "
       "''::text AS description, ''::text AS location, c" + std::to_string(i) + " AS date FROM samples");
    // c.expected is already escaped as JSON text, so it goes into OneRow unchanged.
    ExpectJson(Get("/events"), 200, OneRow("1", c.expected));
  }
}

// The stored instant is the same in every case; only the connection's zone changes, and so does
// the offset written after it.
TEST_F(Listing, TimestampWithZoneEndsInTheConnectionsOffset) {
  CreateEvents("bigint", "timestamptz");
  Db("INSERT INTO events VALUES (1, '', '', '', '2024-03-05 14:07:09.12+00')");
  const struct {
    const char* zone;
    const char* expected;
  } cases[] = {
      {"UTC", "2024-03-05T14:07:09.12Z"},
      {"Etc/GMT-1", "2024-03-05T15:07:09.12+01:00"},  // POSIX sign: one hour ahead of UTC
      {"Asia/Kolkata", "2024-03-05T19:37:09.12+05:30"},
      {"America/St_Johns", "2024-03-05T10:37:09.12-03:30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    // Each zone needs a new service, because PGTZ is read from its environment.
    Restart(Environment::Clean().Set("PGTZ", c.zone));
    ExpectJson(Get("/events"), 200, OneRow("1", c.expected));
  }
}

TEST_F(Listing, TextsAreEscapedOnlyWhereTheReplyFormAsks) {
  CreateEvents();
  Db("INSERT INTO events VALUES (1, '<b>\"x\" & y</b>', 'Café ñandú 🎉', "
     "E'a\\u2028b\\u2029c', E'tab\\there\\nline \\\\ /')");
  ExpectJson(Get("/events"), 200,
             R"([{"id":1,"title":"\u003cb\u003e\"x\" \u0026 y\u003c/b\u003e",)"
             "\"description\":\"Caf\xC3\xA9 \xC3\xB1\x61nd\xC3\xBA \xF0\x9F\x8E\x89\","
             R"("location":"a\u2028b\u2029c","date":"tab\there\nline \\ /"}])");
}

// Each case recreates the table with its own id type. A non-null `id` is the number expected in
// the reply; null expects the fixed 500.
TEST_F(Listing, IdsAsTheirColumnTypeGivesThem) {
  const struct {
    const char* type;
    const char* literal;
    const char* id;  // nullptr: the row cannot be read
  } cases[] = {
      {"bigint", "9007199254740993", "9007199254740993"},  // 2^53 + 1: no rounding through a double
      {"bigint", "9223372036854775807", "9223372036854775807"},
      {"bigint", "-9223372036854775808", "-9223372036854775808"},
      {"smallint", "-7", "-7"},
      {"integer", "2147483647", "2147483647"},
      {"numeric", "42", "42"},
      {"text", "'+42'", "42"},
      {"real", "5", "5"},
      {"numeric", "4.2", nullptr},
      {"numeric", "9223372036854775808", nullptr},
      {"text", "' 42'", nullptr},
      {"text", "'42abc'", nullptr},
      {"text", "''", nullptr},
      {"boolean", "true", nullptr},
      {"bigint", "NULL", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.literal);
    // The table is dropped every time because the id column's type changes from case to case.
    Db("DROP TABLE IF EXISTS events");
    CreateEvents(c.type);
    Db(std::string("INSERT INTO events VALUES (") + c.literal + ", '', '', '', '')");
    if (c.id != nullptr) {
      ExpectJson(Get("/events"), 200, OneRow(c.id, ""));
    } else {
      const Response r = Get("/events");
      ExpectJson(r, 500, kFailed);
      // The fixed failure body, counted in bytes.
      EXPECT_EQ(r.body.size(), 36u);
    }
  }
}

// The service's backends as the server sees them.
std::vector<std::string> ServiceBackends(const std::string& app_name) {
  std::vector<std::string> pids;
  // The name is spliced into the query unquoted beyond its quotes; the names here come only from
  // NextAppName and hold no quote.
  for (const PgRow& row : EventsCluster().Sql("SELECT pid FROM pg_stat_activity WHERE application_name = '" +
                                         app_name + "' ORDER BY pid")) {
    // A pid is never null in pg_stat_activity, so value() here has a value to return.
    pids.push_back(row.at(0).value());
  }
  return pids;
}

// Row 2's NULL title cannot be read, so the whole listing fails, even though row 1 is fine.
TEST_F(Listing, UnreadableRowFailsTheListingAndKeepsTheConnections) {
  CreateEvents();
  Db("INSERT INTO events VALUES (1, 'ok', '', '', ''), (2, NULL, '', '', '')");
  Connection http;
  ASSERT_TRUE(http.Send(RequestText("GET", "/events")));
  const Response first = http.ReadResponse();
  ExpectJson(first, 500, kFailed);
  // After the failure the service still holds exactly one backend; its pid is kept to compare
  // later.
  const std::vector<std::string> backends = ServiceBackends(app_);
  ASSERT_EQ(backends.size(), 1u);

  // Once the row is repaired, the same keep-alive HTTP connection must get the full listing.
  Db("UPDATE events SET title = 'fixed' WHERE id = 2");
  ASSERT_TRUE(http.Send(RequestText("GET", "/events")));
  ExpectJson(http.ReadResponse(), 200,
             R"([{"id":1,"title":"ok","description":"","location":"","date":""},)"
             R"({"id":2,"title":"fixed","description":"","location":"","date":""}])");
  // The same pid list shows that the failure did not replace or add a database connection.
  EXPECT_EQ(ServiceBackends(app_), backends) << "the database connection was not reused";
}

// A missing table and a wrong column name both end in the same fixed 500.
TEST_F(Listing, QueryErrorsGiveTheFixedReply) {
  const struct {
    const char* name;
    const char* setup;
  } cases[] = {
      {"no table", ""},
      {"a column missing", "CREATE TABLE events (id bigint, title text, description text, location text, fecha text)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Db("DROP SCHEMA public CASCADE; CREATE SCHEMA public");
    // An empty setup string leaves the schema with no events table at all.
    if (*c.setup != '\0') Db(c.setup);
    const Response r = Get("/events");
    ExpectJson(r, 500, kFailed);
    EXPECT_EQ(r.Value("Content-Length"), "36");
  }
  // A correct table afterwards shows that the earlier errors left nothing behind.
  Db("DROP SCHEMA public CASCADE; CREATE SCHEMA public");
  CreateEvents();
  ExpectJson(Get("/events"), 200, "null");
}

// The first server has no events database at all; later it is stopped with the database in place.
TEST_F(Listing, ServerWithoutTheDatabaseOrStopped) {
  service_.reset();
  PgCluster own;
  service_ = StartService(Environment::Clean(), own.port());
  const Response no_database = Get("/events");
  ExpectJson(no_database, 500, kFailed);
  EXPECT_EQ(no_database.Value("Content-Length"), "36");

  // The database is created before the server is stopped, so that when the server is started again
  // the listing succeeds.
  own.CreateEventsDatabase();
  own.Stop();
  service_.reset();
  service_ = StartService(Environment::Clean(), own.port());
  // Waiting for the start-up line makes sure the 500 below comes from the stopped server and not
  // from a service that is still starting.
  EXPECT_TRUE(service_->WaitForText(Stream::Stdout, kStartLine));
  const Response down = Get("/events");
  ExpectJson(down, 500, kFailed);
  EXPECT_EQ(down.Value("Content-Length"), "36");

  // Nothing of the failure is remembered.
  own.Start();
  // The same process, with no restart, answers null once the server is back.
  ExpectJson(Get("/events"), 200, "null");
  EXPECT_TRUE(service_->Running());
}

}  // namespace
}  // namespace testsupport
