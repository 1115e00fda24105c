/*
 * Checks BuildConfig, which turns a connection string plus an environment lookup into a
 * ConnectConfig with a host, a port, an optional timeout and the keyword list given to libpq. The
 * environment is a function from name to optional value, built here over a map, so the tests never
 * read the process environment. Values come from defaults, then PG* variables, then the string,
 * with later sources winning. Refused variables throw TracedError, while values that can never
 * work come back as an error text in the result.
 */
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/traced_error.h"
#include "pg/config.h"

namespace {

using Vars = std::map<std::string, std::string>;

// Exact, case-sensitive lookup: a name missing from the map reads as unset, but a name mapped to
// "" reads as set to empty, which the refusal and validation cases depend on.
pg::Environment Env(const Vars& vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// The loop keeps overwriting, so this returns the last value given for key, or nullopt if the key
// never appears.
std::optional<std::string> Keyword(const pg::ConnectConfig& config, const std::string& key) {
  std::optional<std::string> value;
  for (const auto& [k, v] : config.keywords) {
    if (k == key) value = v;
  }
  return value;
}

// Sets host, user, dbname and sslmode, so the tests can show which environment variables the
// string outranks.
constexpr const char* kServiceDsn = "host=db.example user=postgres dbname=tarvelin_db sslmode=disable";

// Reports any error as a test failure. If no config came back it returns a default one, so later
// checks fail on their values instead of dereferencing an empty optional.
pg::ConnectConfig Built(const Vars& vars, const char* dsn = kServiceDsn) {
  pg::ConfigResult result = pg::BuildConfig(dsn, Env(vars));
  EXPECT_FALSE(result.error) << *result.error;
  return result.config.value_or(pg::ConnectConfig{});
}

// The empty value is tried as well, to show that the variable being present is enough to throw.
// ADD_FAILURE flags any call that returns normally.
TEST(BuildConfig, RefusedVariablesThrowEvenWhenEmpty) {
  for (const char* name : {"PGHOSTADDR", "PGSERVICE", "PGSERVICEFILE", "PGREALM", "PGREQUIRESSL", "PGSSLCRL",
                           "PGREQUIREPEER", "PGKRBSRVNAME", "PGGSSLIB", "PGSYSCONFDIR", "PGLOCALEDIR"}) {
    for (const char* value : {"x", ""}) {
      try {
        pg::BuildConfig(kServiceDsn, Env({{name, value}}));
        ADD_FAILURE() << name << " was accepted";
      } catch (const base::TracedError& e) {
        EXPECT_EQ(e.what(), std::string("setting ") + name + " not supported");
      }
    }
  }
}

// Only all-capital names count: pgport leaves the default 5432 and PgPassword adds no password
// keyword.
TEST(BuildConfig, NamesMatchInCapitalsOnly) {
  pg::ConnectConfig config = Built({{"pghostaddr", "x"}, {"pgservice", ""}, {"pgport", "1"}, {"PgPassword", "p"}});
  EXPECT_EQ(config.port, "5432");
  EXPECT_FALSE(Keyword(config, "password"));
}

TEST(BuildConfig, DefaultsThenEnvironmentThenConnectionString) {
  pg::ConnectConfig plain = Built({});
  EXPECT_EQ(plain.host, "db.example");
  EXPECT_EQ(plain.port, "5432");
  EXPECT_EQ(Keyword(plain, "user"), "postgres");
  EXPECT_EQ(Keyword(plain, "dbname"), "tarvelin_db");
  EXPECT_FALSE(Keyword(plain, "password"));
  EXPECT_FALSE(Keyword(plain, "application_name"));
  EXPECT_FALSE(plain.timeout);

  // The string also sets host, user, dbname and sslmode, so only port, password and application
  // name should take their values from here.
  pg::ConnectConfig env = Built({{"PGHOST", "elsewhere"},
                                 {"PGUSER", "mallory"},
                                 {"PGDATABASE", "other"},
                                 {"PGSSLMODE", "verify-full"},
                                 {"PGPORT", "6000"},
                                 {"PGPASSWORD", "pw"},
                                 {"PGAPPNAME", "app"}});
  EXPECT_EQ(env.host, "db.example");
  EXPECT_EQ(Keyword(env, "user"), "postgres");
  EXPECT_EQ(Keyword(env, "dbname"), "tarvelin_db");
  EXPECT_EQ(Keyword(env, "sslmode"), "disable");
  EXPECT_EQ(env.port, "6000");
  EXPECT_EQ(Keyword(env, "port"), "6000");
  EXPECT_EQ(Keyword(env, "password"), "pw");
  EXPECT_EQ(Keyword(env, "application_name"), "app");

  // Among repeated keys the last one wins, and the string beats PGPORT.
  EXPECT_EQ(Built({{"PGPORT", "6000"}}, "port=7000 port=7001").port, "7001");
  // With an empty string PGHOST applies, and with neither the host falls back to localhost.
  EXPECT_EQ(Built({{"PGHOST", "envhost"}}, "").host, "envhost");
  EXPECT_EQ(Built({}, "").host, "localhost");
}

// Everything libpq would otherwise look up in files or in its own environment is spelled out,
// including a password-file path that cannot exist. The message states that host is added together
// with hostaddr once the name is resolved.
TEST(BuildConfig, LibpqGetsEverythingItWouldOtherwiseLookUp) {
  pg::ConnectConfig config = Built({});
  EXPECT_EQ(Keyword(config, "passfile"), "/dev/null/no-password-file");
  EXPECT_EQ(Keyword(config, "client_encoding"), "UTF8");
  EXPECT_EQ(Keyword(config, "sslmode"), "disable");
  EXPECT_EQ(Keyword(config, "gssencmode"), "disable");
  EXPECT_EQ(Keyword(config, "channel_binding"), "disable");
  EXPECT_EQ(Keyword(config, "target_session_attrs"), "any");
  EXPECT_EQ(Keyword(config, "connect_timeout"), "0");
  EXPECT_FALSE(Keyword(config, "host")) << "added with hostaddr once resolved";
}

TEST(BuildConfig, ServerSettingsTravelInOptions) {
  // Datestyle ISO, MDY and extra_float_digits=2 are always appended after any PGOPTIONS text, with
  // the blank in the datestyle escaped by a backslash.
  EXPECT_EQ(Keyword(Built({}), "options"), "-c datestyle=ISO,\\ MDY -c extra_float_digits=2");
  EXPECT_EQ(Keyword(Built({{"PGOPTIONS", "-c work_mem=64kB"}}), "options"),
            "-c work_mem=64kB -c datestyle=ISO,\\ MDY -c extra_float_digits=2");
  // libpq sends PGTZ and PGGEQO itself, but drops the value "default".
  EXPECT_EQ(Keyword(Built({{"PGTZ", "Europe/Madrid"}, {"PGGEQO", "off"}}), "options"),
            "-c datestyle=ISO,\\ MDY -c extra_float_digits=2");
  // The value Default is not left to libpq; it travels in options as -c timezone=Default.
  EXPECT_EQ(Keyword(Built({{"PGTZ", "Default"}}), "options"),
            "-c datestyle=ISO,\\ MDY -c extra_float_digits=2 -c timezone=Default");
  // Server settings given as string keys move into options. extra_float_digits=3 replaces the
  // default 2 in place, and the parsed search_path value a b\c is escaped again, with a backslash
  // before the blank and the backslash doubled.
  EXPECT_EQ(Keyword(Built({}, "timezone=UTC search_path='a b\\\\c' extra_float_digits=3"), "options"),
            "-c datestyle=ISO,\\ MDY -c extra_float_digits=3 -c timezone=UTC -c search_path=a\\ b\\\\c");
}

// These come back in result.error, not as throws. Accepted: UTF8 spellings in any case, datestyle
// exactly "ISO, MDY", whole non-negative seconds, and sslmode disable or prefer. Refused: other
// encodings, other datestyle spellings, ports 0, 65536 and non-numbers, empty values, and a string
// that does not parse.
TEST(BuildConfig, ChecksWhatCanNeverWork) {
  struct Case {
    Vars vars;
    const char* dsn;
    bool ok;
  } cases[] = {
      {{{"PGCLIENTENCODING", "UTF8"}}, kServiceDsn, true},
      {{{"PGCLIENTENCODING", "utf-8"}}, kServiceDsn, true},
      {{{"PGCLIENTENCODING", "Unicode"}}, kServiceDsn, true},
      {{{"PGCLIENTENCODING", "latin1"}}, kServiceDsn, false},
      {{{"PGCLIENTENCODING", ""}}, kServiceDsn, false},
      {{}, "client_encoding=utf16", false},
      {{{"PGDATESTYLE", "ISO, MDY"}}, kServiceDsn, true},
      {{{"PGDATESTYLE", "ISO,MDY"}}, kServiceDsn, false},
      {{{"PGDATESTYLE", "iso, mdy"}}, kServiceDsn, false},
      {{{"PGDATESTYLE", "ISO, DMY"}}, kServiceDsn, false},
      {{{"PGDATESTYLE", ""}}, kServiceDsn, false},
      {{{"PGCONNECT_TIMEOUT", "0"}}, kServiceDsn, true},
      {{{"PGCONNECT_TIMEOUT", "7"}}, kServiceDsn, true},
      {{{"PGCONNECT_TIMEOUT", "-1"}}, kServiceDsn, false},
      {{{"PGCONNECT_TIMEOUT", "1.5"}}, kServiceDsn, false},
      {{{"PGCONNECT_TIMEOUT", "abc"}}, kServiceDsn, false},
      {{{"PGCONNECT_TIMEOUT", ""}}, kServiceDsn, false},
      {{{"PGPORT", "abc"}}, kServiceDsn, false},
      {{{"PGPORT", "0"}}, kServiceDsn, false},
      {{{"PGPORT", "65536"}}, kServiceDsn, false},
      {{{"PGPORT", ""}}, kServiceDsn, false},
      {{}, "sslmode=require", false},
      {{}, "sslmode=prefer", true},
      {{}, "host='unterminated", false},
  };
  for (const Case& c : cases) {
    pg::ConfigResult result = pg::BuildConfig(c.dsn, Env(c.vars));
    std::string label = c.dsn;
    // The label joins the string and every variable, so a failing case names all of its inputs.
    for (const auto& [k, v] : c.vars) label += " " + k + "=" + v;
    EXPECT_EQ(!result.error, c.ok) << label << (result.error ? ": " + *result.error : "");
  }
}

// A timeout of 0 means none, leading zeros are accepted (007 gives 7 s), and connect_timeout in
// the string beats PGCONNECT_TIMEOUT.
TEST(BuildConfig, ConnectTimeoutForms) {
  EXPECT_FALSE(Built({{"PGCONNECT_TIMEOUT", "0"}}).timeout);
  EXPECT_EQ(Built({{"PGCONNECT_TIMEOUT", "007"}}).timeout, std::chrono::seconds(7));
  EXPECT_EQ(Built({{"PGCONNECT_TIMEOUT", "9"}}, "connect_timeout=2").timeout, std::chrono::seconds(2));
}

}  // namespace
