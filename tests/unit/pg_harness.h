#pragma once
// What the client suites share: a cluster per process, environment changes that undo
// themselves, and small calls that run the handle on a multi-threaded io_context.
#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../support/pg_cluster.h"
#include "pg/driver.h"
#include "sql/db.h"
#include "sql_run_io.h"

namespace pgtest {

// Every PG* variable of the test process is removed once, so the machine's own settings
// cannot leak into what is checked.
inline void ClearPgEnvironment() {
  static const bool cleared = [] {
    std::vector<std::string> names;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry(*e);
      if (entry.rfind("PG", 0) == 0) names.push_back(entry.substr(0, entry.find('=')));
    }
    for (const std::string& name : names) ::unsetenv(name.c_str());
    return true;
  }();
  (void)cleared;
}

// Sets or removes variables for one scope and restores them after. Only ever changed while
// no io_context thread runs.
class ScopedEnv {
 public:
  ScopedEnv() { ClearPgEnvironment(); }
  ScopedEnv(std::initializer_list<std::pair<const char*, std::optional<std::string>>> vars) : ScopedEnv() {
    for (const auto& [name, value] : vars) Set(name, value);
  }
  ~ScopedEnv() {
    for (const auto& [name, old] : saved_) {
      if (old) {
        ::setenv(name.c_str(), old->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  void Set(const std::string& name, const std::optional<std::string>& value) {
    if (saved_.count(name) == 0) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// One trust cluster for the whole process, with tarvelin_db and the events table; stopped
// and removed when the process ends.
inline testsupport::PgCluster& Cluster() {
  static std::unique_ptr<testsupport::PgCluster> cluster = [] {
    ClearPgEnvironment();
    auto c = std::make_unique<testsupport::PgCluster>();
    c->CreateEventsDatabase();
    return c;
  }();
  return *cluster;
}

// The real client behind a counter of connection attempts.
class CountingDriver : public sql::Driver {
 public:
  explicit CountingDriver(std::shared_ptr<sql::Driver> inner) : inner_(std::move(inner)) {}
  boost::asio::awaitable<sql::OpenOutcome> Open(const std::string& dsn) override {
    ++opens;
    co_return co_await inner_->Open(dsn);
  }
  std::atomic<int> opens{0};

 private:
  std::shared_ptr<sql::Driver> inner_;
};

inline std::shared_ptr<sql::DB> OpenPostgres(const std::string& dsn) {
  sql::OpenResult opened = sql::Open("postgres", dsn);
  EXPECT_FALSE(opened.error);
  return opened.db;
}

// The first column of every row, as text; or the failure.
struct Texts {
  bool failed = false;
  std::string error;
  std::vector<std::string> values;
  bool scan_failed = false;
};

inline boost::asio::awaitable<Texts> QueryTexts(std::shared_ptr<sql::DB> db, std::string statement) {
  sql::Rows rows = co_await db->Query(std::move(statement));
  Texts out;
  out.failed = rows.Failed();
  out.error = rows.ErrorText();
  while (rows.Next()) {
    std::string value;
    if (!rows.Scan(value)) out.scan_failed = true;
    out.values.push_back(value);
  }
  co_return out;
}

inline Texts QueryNow(const std::shared_ptr<sql::DB>& db, std::string statement) {
  return testio::RunIo(QueryTexts(db, std::move(statement)));
}

// One value, or the error text in its place, so a failing check shows why.
inline std::string QueryOne(const std::shared_ptr<sql::DB>& db, std::string statement) {
  Texts t = QueryNow(db, std::move(statement));
  if (t.failed) return "failed: " + t.error;
  if (t.values.size() != 1) return "rows: " + std::to_string(t.values.size());
  return t.values.front();
}

inline boost::asio::awaitable<std::optional<sql::Error>> ExecCall(std::shared_ptr<sql::DB> db, std::string statement,
                                                                  std::vector<std::string> args) {
  co_return co_await db->Exec(std::move(statement), std::move(args));
}

inline std::optional<sql::Error> ExecNow(const std::shared_ptr<sql::DB>& db, std::string statement,
                                         std::vector<std::string> args) {
  return testio::RunIo(ExecCall(db, std::move(statement), std::move(args)));
}

}  // namespace pgtest
