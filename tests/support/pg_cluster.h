#pragma once
// A throwaway PostgreSQL 15 cluster for tests: its own data directory (copied from a
// template made once per process), listening on 127.0.0.1 only, removed on destruction.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/waiting.h"

struct pg_conn;

namespace testsupport {

enum class PgAuth {
  kTrust,
  kPassword,  // cleartext
  kMd5,       // the password stored as MD5
  kScram,     // SCRAM-SHA-256
};

struct PgClusterOptions {
  int port = 0;  // 0: a free one
  PgAuth auth = PgAuth::kTrust;
  std::string password = "secret";  // of user postgres, for every auth but trust
  std::vector<std::string> settings;  // extra postgresql.conf lines
  std::vector<std::string> access_rules;  // extra pg_hba.conf lines, after the built-in ones
};

using PgRow = std::vector<std::optional<std::string>>;

// The column types of the events table; the id is filled by the table itself.
struct EventsSchema {
  std::string title = "text";
  std::string description = "text";
  std::string location = "text";
  std::string date = "text";
};

class PgCluster;

// One connection of the helper's own to a database of a cluster, over the local socket as
// postgres. What a statement leaves in the session (a transaction, a setting, a lock) stays
// until the next statement or the end of the object. Not for use by two threads at once.
class PgSession {
 public:
  // Connects; throws std::runtime_error with libpq's message on failure.
  PgSession(const PgCluster& cluster, std::string_view dbname);
  ~PgSession();
  PgSession(const PgSession&) = delete;
  PgSession& operator=(const PgSession&) = delete;

  // Runs statements, waiting for the answer; throws std::runtime_error with the server's
  // message on failure. Rows of the last result.
  std::vector<PgRow> Sql(std::string_view statements);

  // False once the server is known to have ended the connection. An idle connection has
  // nothing to read: anything there (the notice of a shutdown or of a terminated backend,
  // the end of the stream) counts as its end.
  bool Usable();
  // True when a statement failed because the connection broke under it: what that
  // statement did is unknown.
  bool Lost() const { return lost_; }
  // Back to the state of a new connection: no transaction, no setting, no lock.
  void Reset();

 private:
  std::unique_ptr<pg_conn, void (*)(pg_conn*)> conn_;
  bool lost_ = false;
};

class PgCluster {
 public:
  explicit PgCluster(PgClusterOptions options = {});
  ~PgCluster();
  PgCluster(const PgCluster&) = delete;
  PgCluster& operator=(const PgCluster&) = delete;

  void Start();  // returns once the server accepts connections
  void Stop();   // fast shutdown; a stopped cluster keeps its data
  void Restart();
  bool running() const { return running_; }

  const std::string& host() const { return host_; }  // "127.0.0.1"
  int port() const { return port_; }
  const std::string& socket_dir() const { return socket_dir_; }
  // host, port, user postgres, the database, sslmode=disable; never a password.
  std::string Dsn(std::string_view dbname = "postgres") const;

  // Runs statements over the local socket as postgres, waiting for the answer; throws
  // std::runtime_error with the server's message on failure. Rows of the last result.
  // Each database has one connection that every call reuses, left afterwards as a new one
  // would be (no transaction, setting or lock outlives the call); a connection that the
  // server has ended meanwhile is replaced before anything is sent on it. Safe to call from
  // several threads.
  std::vector<PgRow> Sql(std::string_view statements, std::string_view dbname = "postgres") const;

  // Database tarvelin_db with the table events(id bigserial primary key, ...).
  void CreateEventsDatabase(const EventsSchema& schema = {});

  // The authentication that TCP connections meet, and the password, from now on, as if the
  // cluster had been made with them; returns once a new connection meets them.
  void Authenticate(PgAuth auth, std::string password);

  std::string LogText() const;  // the server's log so far, for failure messages

 private:
  void WriteAccessRules();
  void SetPassword();
  void EndSessions();

  PgClusterOptions options_;
  std::string root_;      // holds data/, the socket directory and the log
  std::string data_dir_;
  std::string socket_dir_;
  std::string log_file_;  // the server's, written by its own user
  std::string tool_log_;  // initdb, cp and pg_ctl output
  std::string host_ = "127.0.0.1";
  int port_ = 0;
  bool running_ = false;
  bool password_set_ = false;
  mutable std::mutex sessions_mutex_;
  mutable std::map<std::string, std::unique_ptr<PgSession>, std::less<>> sessions_;  // by database
};

// The initdb result that the suites of one build share, made before them and removed after
// them by CTest (the pg_template fixture); without it each process makes its own.
void MakeSharedTemplate();
void RemoveSharedTemplate();

// Holds back statements of the code under test until the test lets them go: while the gate
// is shut (a session of its own holds an advisory lock), a statement that calls the
// expression of Pass() waits, where pg_locks shows it. Advisory locks belong to a
// database: the gate and the statements must be in the same one.
class PgGate {
 public:
  // Shut at once.
  PgGate(const PgCluster& cluster, std::string_view dbname, int key);
  // Lets every waiting statement and every later one through.
  void Open();
  // Until `count` statements wait at the gate; false when they do not within `bound`.
  bool WaitWaiting(int count, std::chrono::milliseconds bound = kEventBound);

  // An SQL expression (of type void) that passes the gate whose key is the int expression
  // `key`, waiting while it is shut; its hold ends with the statement's transaction.
  static std::string Pass(std::string_view key);
  std::string Pass() const { return Pass(std::to_string(key_)); }

 private:
  int key_;
  PgSession session_;
  bool shut_ = true;
};

}  // namespace testsupport
