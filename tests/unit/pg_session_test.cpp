// What the environment and the connection string make of a real session.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "base/traced_error.h"
#include "pg_harness.h"
#include "support/waiting.h"

namespace {

using pgtest::Cluster;
using pgtest::ExecNow;
using pgtest::OpenPostgres;
using pgtest::QueryNow;
using pgtest::QueryOne;
using pgtest::ScopedEnv;

// Four positional parameters, which Event fills in the same order.
const char* kInsert = "INSERT INTO events (title, description, location, date) VALUES ($1, $2, $3, $4)";

std::vector<std::string> Event(const std::string& title) { return {title, "d", "l", "2024-03-05"}; }

// The service's own form: no port, no password.
std::string ServiceDsn() { return "host=127.0.0.1 user=postgres dbname=tarvelin_db sslmode=disable"; }

TEST(Session, StartsWithTheFixedSettings) {
  // ServiceDsn names no port, so PGPORT is what points it at the test cluster.
  ScopedEnv env{{"PGPORT", std::to_string(Cluster().port())}};
  auto db = OpenPostgres(ServiceDsn());
  // These values hold regardless of the environment; the DateStyle=German case in the next test
  // shows PGOPTIONS cannot override them.
  EXPECT_EQ(QueryOne(db, "SHOW DateStyle"), "ISO, MDY");
  EXPECT_EQ(QueryOne(db, "SHOW extra_float_digits"), "2");
  EXPECT_EQ(QueryOne(db, "SHOW client_encoding"), "UTF8");
  EXPECT_EQ(QueryOne(db, "SELECT current_user || ' ' || current_database()"), "postgres tarvelin_db");
}

// Each case sets one variable beside PGPORT and checks what the server reports. PGCLIENTENCODING
// and PGDATESTYLE pass only in spellings that match the fixed settings. PGSSLCERT is harmless
// because the string says sslmode=disable. Etc/GMT-1 is one hour east of UTC, hence 13:00+01:00
// for noon UTC.
TEST(Session, EnvironmentReachesTheServer) {
  struct Case {
    const char* variable;
    const char* value;
    const char* query;
    const char* expected;
  } cases[] = {
      {"PGAPPNAME", "lister", "SHOW application_name", "lister"},
      {"PGOPTIONS", "-c work_mem=96kB", "SHOW work_mem", "96kB"},
      {"PGOPTIONS", "-c DateStyle=German", "SHOW DateStyle", "ISO, MDY"},
      {"PGTZ", "Etc/GMT-1", "SELECT '2024-03-05 12:00:00+00'::timestamptz", "2024-03-05T13:00:00+01:00"},
      {"PGTZ", "UTC", "SELECT '2024-03-05 12:00:00+00'::timestamptz", "2024-03-05T12:00:00Z"},
      {"PGGEQO", "off", "SHOW geqo", "off"},
      {"PGCLIENTENCODING", "utf-8", "SHOW client_encoding", "UTF8"},
      {"PGCLIENTENCODING", "Unicode", "SHOW client_encoding", "UTF8"},
      {"PGDATESTYLE", "ISO, MDY", "SELECT '03/05/2024'::date", "2024-03-05T00:00:00Z"},
      {"PGCONNECT_TIMEOUT", "0", "SELECT 'ok'", "ok"},
      {"PGCONNECT_TIMEOUT", "5", "SELECT 'ok'", "ok"},
      {"PGSSLCERT", "/nonexistent", "SELECT 'ok'", "ok"},
      {"pghostaddr", "", "SELECT 'ok'", "ok"},  // lower case: not the refused variable
  };
  for (const Case& c : cases) {
    ScopedEnv env{{"PGPORT", std::to_string(Cluster().port())}, {c.variable, c.value}};
    auto db = OpenPostgres(ServiceDsn());
    EXPECT_EQ(QueryOne(db, c.query), c.expected) << c.variable << "=" << c.value;
  }
}

TEST(Session, ConnectionStringDecidesHostUserDatabaseAndTls) {
  // Each of these values would break the session if it were used. The expected result shows the
  // connection string's host, user, database and sslmode win over them. The port, which the string
  // lacks, still comes from PGPORT.
  ScopedEnv env{{"PGPORT", std::to_string(Cluster().port())},
                {"PGHOST", "nonexistent.invalid"},
                {"PGUSER", "nobody"},
                {"PGDATABASE", "nodb"},
                {"PGSSLMODE", "require"}};
  auto db = OpenPostgres(ServiceDsn());
  EXPECT_EQ(QueryOne(db, "SELECT current_user || ' ' || current_database() || ' ' || "
                         "(SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid())"),
            "postgres tarvelin_db false");
}

TEST(Session, HostNamesAreResolvedBeforeLibpqSeesThem) {
  ScopedEnv env{{"PGPORT", std::to_string(Cluster().port())}};
  // localhost may also name ::1, where nothing listens: the next address is tried.
  EXPECT_EQ(QueryOne(OpenPostgres("host=localhost user=postgres dbname=tarvelin_db sslmode=disable"), "SELECT 'ok'"),
            "ok");
  // The .invalid top-level domain never resolves, so the failure is a returned error that names
  // the host.
  pgtest::Texts unknown =
      QueryNow(OpenPostgres("host=nonexistent.invalid user=postgres dbname=tarvelin_db sslmode=disable"), "SELECT 1");
  EXPECT_TRUE(unknown.failed);
  EXPECT_NE(unknown.error.find("could not translate host name \"nonexistent.invalid\""), std::string::npos)
      << unknown.error;
}

TEST(Session, PortComesFromTheEnvironmentOrDefaults) {
  {
    ScopedEnv env{{"PGPORT", std::to_string(Cluster().port())}};
    EXPECT_EQ(QueryOne(OpenPostgres(ServiceDsn()), "SELECT 'ok'"), "ok");
  }
  {
    // Nothing listens on the default port in this test; the cluster is elsewhere.
    ScopedEnv env;
    // Guards the premise: if the cluster did listen on 5432, the failure below would not happen.
    ASSERT_NE(Cluster().port(), 5432);
    pgtest::Texts texts = QueryNow(OpenPostgres(ServiceDsn()), "SELECT 'ok'");
    EXPECT_TRUE(texts.failed);
    // The error names 5432, showing the default port was dialled when this scope set no PGPORT.
    EXPECT_NE(texts.error.find("5432"), std::string::npos) << texts.error;
  }
}

// Values that can never succeed do not throw: each call returns a failure and no connection stays
// open. The DateStyle cases show the match is exact, so a missing space or lower case is refused.
// The timeout must be a whole number.
TEST(Session, SettingsThatCanNeverWorkFailEveryCall) {
  struct Case {
    const char* variable;
    const char* value;
  } cases[] = {
      {"PGCLIENTENCODING", "latin1"},
      {"PGDATESTYLE", "ISO,MDY"},
      {"PGDATESTYLE", "iso, mdy"},
      {"PGCONNECT_TIMEOUT", "abc"},
      {"PGCONNECT_TIMEOUT", "1.5"},
      {"PGPORT", "x"},
  };
  for (const Case& c : cases) {
    ScopedEnv env{{"PGPORT", std::to_string(Cluster().port())}, {c.variable, c.value}};
    auto db = OpenPostgres(ServiceDsn());
    EXPECT_TRUE(QueryNow(db, "SELECT 1").failed) << c.variable << "=" << c.value;
    // ExecNow's result is truthy on failure; the count after the loop confirms no insert reached
    // the table.
    EXPECT_TRUE(ExecNow(db, kInsert, Event("never stored"))) << c.variable << "=" << c.value;
    EXPECT_EQ(db->Stats().open, 0u);
  }
  EXPECT_EQ(Cluster().Sql("SELECT count(*) FROM events WHERE title = 'never stored'", "tarvelin_db")[0][0], "0");
}

TEST(Session, RefusedVariableEscapesTheCallAndLeavesThePoolRight) {
  // Unlike the settings above, these names make QueryNow and ExecNow throw, even when set to an
  // empty value. Once the scope ends, the same DB opens a connection and works.
  for (const char* name : {"PGHOSTADDR", "PGSERVICE", "PGSYSCONFDIR"}) {
    auto db = OpenPostgres(Cluster().Dsn("tarvelin_db"));
    {
      ScopedEnv env{{name, ""}};
      try {
        QueryNow(db, "SELECT 1");
        ADD_FAILURE() << name << ": the query returned";
      } catch (const base::TracedError& e) {
        EXPECT_EQ(e.what(), std::string("setting ") + name + " not supported");
      }
      EXPECT_THROW(ExecNow(db, kInsert, Event("refused")), base::TracedError) << name;
      EXPECT_EQ(db->Stats().open, 0u);
    }
    EXPECT_EQ(QueryOne(db, "SELECT 'usable again'"), "usable again");
    EXPECT_EQ(db->Stats().open, 1u);
  }
}

// A socket that completes the TCP handshake (the kernel does) and then never says a word.
class SilentListener {
 public:
  // The zero-initialised port lets the kernel pick a free one, which getsockname reads back.
  // Nothing ever accepts, yet the kernel completes handshakes up to the backlog. A client
  // therefore connects and then waits for a reply that never comes.
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 16), 0);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(Session, ConnectTimeoutCoversTheStartUpExchange) {
  SilentListener silent;
  // A one-second timeout must cover the start-up exchange, because the TCP connection itself
  // succeeds at once.
  ScopedEnv env{{"PGPORT", std::to_string(silent.port())}, {"PGCONNECT_TIMEOUT", "1"}};
  auto db = OpenPostgres(ServiceDsn());
  auto start = std::chrono::steady_clock::now();
  pgtest::Texts texts = QueryNow(db, "SELECT 1");
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(texts.failed);
  EXPECT_NE(texts.error.find("timeout"), std::string::npos) << texts.error;
  // At least 900 ms allows for timer rounding below one second; the upper bound only checks the
  // wait did not hang.
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, testsupport::Scaled(std::chrono::seconds(5)));
  EXPECT_EQ(db->Stats().open, 0u);
}

}  // namespace
