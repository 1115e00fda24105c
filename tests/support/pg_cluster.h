#pragma once
// A throwaway PostgreSQL 15 cluster for tests: its own data directory (copied from a
// template made once per process), listening on 127.0.0.1 only, removed on destruction.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
};

using PgRow = std::vector<std::optional<std::string>>;

// The column types of the events table; the id is filled by the table itself.
struct EventsSchema {
  std::string title = "text";
  std::string description = "text";
  std::string location = "text";
  std::string date = "text";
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
  // host, port, user postgres, the database, sslmode=disable; never a password.
  std::string Dsn(std::string_view dbname = "postgres") const;

  // Runs statements over the local socket as postgres, waiting for the answer; throws
  // std::runtime_error with the server's message on failure. Rows of the last result.
  std::vector<PgRow> Sql(std::string_view statements, std::string_view dbname = "postgres") const;

  // Database tarvelin_db with the table events(id bigserial primary key, ...).
  void CreateEventsDatabase(const EventsSchema& schema = {});

  std::string LogText() const;  // the server's log so far, for failure messages

 private:
  void WriteAccessRules();
  void SetPassword();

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
};

}  // namespace testsupport
