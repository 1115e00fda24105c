#include "pg_cluster.h"

#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <libpq-fe.h>

extern char** environ;

namespace testsupport {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBin = "/usr/lib/postgresql/15/bin/";
// Where CTest keeps the template that the suites of this build share.
constexpr const char* kSharedTemplate = PG_TEMPLATE_DIR;

// pg_ctl's wait for the server to start or stop, in seconds; only a safety net, since
// pg_ctl returns as soon as the server is ready.
const std::string kPgCtlWait = std::to_string(Scaled(std::chrono::seconds(60)).count() / 1000);

struct Owner {
  bool drop = false;  // running as root: the server must run as postgres
  uid_t uid = 0;
  gid_t gid = 0;
};

const Owner& ServerOwner() {
  static const Owner owner = [] {
    Owner o;
    if (::geteuid() != 0) return o;
    struct passwd* pw = ::getpwnam("postgres");
    if (pw == nullptr) throw std::runtime_error("running as root, but there is no postgres user");
    o.drop = true;
    o.uid = pw->pw_uid;
    o.gid = pw->pw_gid;
    return o;
  }();
  return owner;
}

std::string MakeTempDir(const char* prefix) {
  std::string pattern = std::string("/tmp/") + prefix + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  const Owner& owner = ServerOwner();
  if (owner.drop && ::chown(pattern.c_str(), owner.uid, owner.gid) != 0) {
    throw std::runtime_error("chown " + pattern + " failed");
  }
  return pattern;
}

// Runs a program as the server's owner, its output appended to the log; the exit status.
// The environment is passed as it is, less the PG* variables a test may have set, so that
// the tools reach this cluster only.
int Run(std::vector<std::string> argv, const std::string& log) {
  if (ServerOwner().drop) argv.insert(argv.begin(), {"/usr/sbin/runuser", "-u", "postgres", "--"});
  std::vector<std::string> env_store;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string_view(*e).substr(0, 2) != "PG") env_store.emplace_back(*e);
  }
  std::vector<char*> args, env;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  for (auto& e : env_store) env.push_back(e.data());
  env.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // The server's user may not be allowed into the test's working directory.
  posix_spawn_file_actions_addchdir_np(&actions, "/tmp");
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot run " + argv[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A template: a folder holding data/, the result of initdb, which every cluster copies.
std::string MakeTemplate() {
  std::string root = MakeTempDir("pgtemplate-");
  std::string log = root + "/initdb.log";
  int rc = Run({std::string(kBin) + "initdb", "-D", root + "/data", "-U", "postgres", "-A", "trust",
                "-E", "UTF8", "--locale=C", "--no-sync", "--no-instructions"},
               log);
  if (rc != 0) throw std::runtime_error("initdb failed:\n" + ReadFile(log));
  return root;
}

// initdb is the slow part. Under CTest it runs once for all the suites of a build (the shared
// template); a suite run on its own makes a template of its own, once per process.
const std::string& TemplateDir() {
  static std::once_flag once;
  static std::string dir;
  std::call_once(once, [] {
    if (fs::exists(std::string(kSharedTemplate) + "/data/PG_VERSION")) {
      dir = kSharedTemplate;
      return;
    }
    dir = MakeTemplate();
    // This one goes when the process ends; clusters hold their own copies.
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(dir, ec);
    });
  });
  return dir;
}

int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("no free port");
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

const char* HbaMethod(PgAuth auth) {
  switch (auth) {
    case PgAuth::kTrust: return "trust";
    case PgAuth::kPassword: return "password";
    case PgAuth::kMd5: return "md5";
    case PgAuth::kScram: return "scram-sha-256";
  }
  return "trust";
}

std::string SqlLiteral(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

}  // namespace

void MakeSharedTemplate() {
  RemoveSharedTemplate();  // one a stopped run left behind
  // Complete or absent: made aside, then renamed into place.
  const std::string made = MakeTemplate();
  fs::rename(made, kSharedTemplate);
}

void RemoveSharedTemplate() {
  std::error_code ec;
  fs::remove_all(kSharedTemplate, ec);
}

PgCluster::PgCluster(PgClusterOptions options) : options_(std::move(options)) {
  const std::string& tmpl = TemplateDir();
  root_ = MakeTempDir("pgcluster-");
  data_dir_ = root_ + "/data";
  socket_dir_ = root_;  // short, unique, owned by the server's user
  log_file_ = root_ + "/server.log";
  tool_log_ = root_ + "/tools.log";
  // cp -a as the owner keeps the modes the server insists on (0700).
  if (Run({"/bin/cp", "-a", tmpl + "/data", data_dir_}, tool_log_) != 0) {
    throw std::runtime_error("copying the template cluster failed:\n" + LogText());
  }
  std::ofstream conf(data_dir_ + "/postgresql.conf", std::ios::app);
  conf << "\nlisten_addresses = '127.0.0.1'\n"
       << "unix_socket_directories = '" << socket_dir_ << "'\n"
       << "fsync = off\nsynchronous_commit = off\nfull_page_writes = off\n"
       << "max_connections = 100\nshared_buffers = 16MB\n";
  for (const std::string& line : options_.settings) conf << line << "\n";
  conf.close();
  WriteAccessRules();
  Start();
}

PgCluster::~PgCluster() {
  try {
    Stop();
  } catch (...) {
  }
  std::error_code ec;
  fs::remove_all(root_, ec);
}

void PgCluster::WriteAccessRules() {
  // The local socket is trusted: it is how this helper sets things up. TCP, which the code
  // under test uses, asks for the chosen authentication.
  std::ofstream hba(data_dir_ + "/pg_hba.conf", std::ios::trunc);
  hba << "local all all trust\n"
      << "host all all 127.0.0.1/32 " << HbaMethod(options_.auth) << "\n";
  for (const std::string& line : options_.access_rules) hba << line << "\n";
  hba.close();
  if (ServerOwner().drop) {
    (void)::chown((data_dir_ + "/pg_hba.conf").c_str(), ServerOwner().uid, ServerOwner().gid);
    (void)::chown((data_dir_ + "/postgresql.conf").c_str(), ServerOwner().uid, ServerOwner().gid);
  }
}

void PgCluster::Start() {
  if (running_) return;
  const bool fixed = options_.port != 0 || port_ != 0;
  for (int attempt = 0; attempt < 5; ++attempt) {
    int port = options_.port != 0 ? options_.port : (port_ != 0 ? port_ : FreePort());
    int rc = Run({std::string(kBin) + "pg_ctl", "-D", data_dir_, "-l", log_file_, "-w", "-t", kPgCtlWait,
                  "-o", "-p " + std::to_string(port), "start"},
                 tool_log_);
    if (rc == 0) {
      port_ = port;
      running_ = true;
      break;
    }
    if (fixed) break;  // the port was asked for; another one would not do
  }
  if (!running_) throw std::runtime_error("the PostgreSQL test server did not start:\n" + LogText());
  if (!password_set_) SetPassword();
}

void PgCluster::Stop() {
  if (!running_) return;
  EndSessions();
  Run({std::string(kBin) + "pg_ctl", "-D", data_dir_, "-m", "fast", "-w", "-t", kPgCtlWait, "stop"}, tool_log_);
  running_ = false;
}

void PgCluster::Restart() {
  Stop();
  Start();
}

void PgCluster::SetPassword() {
  password_set_ = true;
  if (options_.auth == PgAuth::kTrust) return;
  const char* encryption = options_.auth == PgAuth::kMd5 ? "md5" : "scram-sha-256";
  Sql(std::string("SET password_encryption = '") + encryption + "'; ALTER USER postgres PASSWORD " +
      SqlLiteral(options_.password));
}

void PgCluster::Authenticate(PgAuth auth, std::string password) {
  options_.auth = auth;
  options_.password = std::move(password);
  WriteAccessRules();
  SetPassword();
  // The server reads its access rules again on a reload, a moment after it is asked to. A
  // new session shows when the server last loaded them.
  auto loaded_later_than = [this](const std::string& time) {
    PgSession fresh(*this, "postgres");
    return fresh.Sql("SELECT pg_conf_load_time()::text, pg_conf_load_time() > '" + time + "'::timestamptz");
  };
  const std::string before = loaded_later_than("-infinity").at(0).at(0).value();
  Sql("SELECT pg_reload_conf()");
  if (!Eventually([&] { return loaded_later_than(before).at(0).at(1) == "t"; })) {
    throw std::runtime_error("the test server did not load its new access rules:\n" + LogText());
  }
}

std::string PgCluster::Dsn(std::string_view dbname) const {
  return "host=" + host_ + " port=" + std::to_string(port_) + " user=postgres dbname=" +
         std::string(dbname) + " sslmode=disable";
}

PgSession::PgSession(const PgCluster& cluster, std::string_view dbname) : conn_(nullptr, &PQfinish) {
  const std::string port = std::to_string(cluster.port()), db(dbname);
  const std::string timeout = std::to_string(Scaled(std::chrono::seconds(30)).count() / 1000);
  // Every keyword libpq would take from the environment is given, so that variables a test
  // sets for the code under test do not steer this connection.
  const char* keys[] = {"host", "port", "user", "dbname", "sslmode", "gssencmode", "passfile",
                        "options", "application_name", "client_encoding", "connect_timeout",
                        "target_session_attrs", nullptr};
  const char* values[] = {cluster.socket_dir().c_str(), port.c_str(), "postgres", db.c_str(), "disable",
                          "disable", "/dev/null/none", "-c client_min_messages=warning",
                          "testsupport", "UTF8", timeout.c_str(), "any", nullptr};
  conn_.reset(PQconnectdbParams(keys, values, 0));
  if (PQstatus(conn_.get()) != CONNECTION_OK) {
    throw std::runtime_error(std::string("test SQL connection failed: ") + PQerrorMessage(conn_.get()));
  }
}

PgSession::~PgSession() = default;

bool PgSession::Usable() {
  PGconn* conn = conn_.get();
  if (lost_ || PQstatus(conn) != CONNECTION_OK) return false;
  pollfd p{PQsocket(conn), POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}

std::vector<PgRow> PgSession::Sql(std::string_view statements) {
  PGconn* conn = conn_.get();
  std::string text(statements);
  if (!PQsendQuery(conn, text.c_str())) {
    lost_ = PQstatus(conn) != CONNECTION_OK;
    throw std::runtime_error(std::string("test SQL send failed: ") + PQerrorMessage(conn));
  }
  std::vector<PgRow> rows;
  std::string error;
  while (PGresult* raw = PQgetResult(conn)) {
    std::unique_ptr<PGresult, decltype(&PQclear)> result(raw, &PQclear);
    ExecStatusType status = PQresultStatus(raw);
    if (status == PGRES_TUPLES_OK) {
      rows.clear();
      for (int r = 0; r < PQntuples(raw); ++r) {
        PgRow row;
        for (int c = 0; c < PQnfields(raw); ++c) {
          if (PQgetisnull(raw, r, c)) {
            row.emplace_back(std::nullopt);
          } else {
            row.emplace_back(std::string(PQgetvalue(raw, r, c), PQgetlength(raw, r, c)));
          }
        }
        rows.push_back(std::move(row));
      }
    } else if (status != PGRES_COMMAND_OK && status != PGRES_EMPTY_QUERY && error.empty()) {
      error = PQresultErrorMessage(raw);
    }
  }
  if (PQstatus(conn) != CONNECTION_OK) lost_ = true;
  if (!error.empty()) throw std::runtime_error("test SQL failed: " + error + "in: " + text);
  return rows;
}

void PgSession::Reset() {
  if (PQtransactionStatus(conn_.get()) != PQTRANS_IDLE) Sql("ROLLBACK");
  Sql("DISCARD ALL");
}

std::vector<PgRow> PgCluster::Sql(std::string_view statements, std::string_view dbname) const {
  std::lock_guard lock(sessions_mutex_);
  auto found = sessions_.find(dbname);
  if (found == sessions_.end()) found = sessions_.emplace(std::string(dbname), nullptr).first;
  std::unique_ptr<PgSession>& session = found->second;
  // Replaced before anything is sent: a restart or a terminated backend ends a connection
  // while it is idle, so no statement is in doubt.
  if (session && !session->Usable()) session.reset();
  if (!session) session = std::make_unique<PgSession>(*this, dbname);
  // Whatever the statements leave behind goes before the next call, as it would with a
  // connection of their own.
  struct Cleanup {
    std::unique_ptr<PgSession>& session;
    ~Cleanup() {
      try {
        if (session->Lost()) {
          session.reset();  // what its statement did is unknown: it is never sent again
        } else {
          session->Reset();
        }
      } catch (const std::exception&) {
        session.reset();
      }
    }
  } cleanup{session};
  return session->Sql(statements);
}

void PgCluster::EndSessions() {
  std::lock_guard lock(sessions_mutex_);
  sessions_.clear();
}

void PgCluster::CreateEventsDatabase(const EventsSchema& schema) {
  Sql("CREATE DATABASE tarvelin_db");
  Sql("CREATE TABLE events (id bigserial PRIMARY KEY, title " + schema.title + ", description " +
          schema.description + ", location " + schema.location + ", date " + schema.date + ")",
      "tarvelin_db");
}

namespace {
// The first half of every gate's lock key, so that no other advisory lock meets a gate's.
constexpr int kGateClass = 27182;
}  // namespace

PgGate::PgGate(const PgCluster& cluster, std::string_view dbname, int key) : key_(key), session_(cluster, dbname) {
  session_.Sql("SELECT pg_advisory_lock(" + std::to_string(kGateClass) + ", " + std::to_string(key_) + ")");
}

void PgGate::Open() {
  if (!shut_) return;
  session_.Sql("SELECT pg_advisory_unlock(" + std::to_string(kGateClass) + ", " + std::to_string(key_) + ")");
  shut_ = false;
}

bool PgGate::WaitWaiting(int count, std::chrono::milliseconds bound) {
  const std::string waiting =
      "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND NOT granted AND database = "
      "(SELECT oid FROM pg_database WHERE datname = current_database()) AND classid = " +
      std::to_string(kGateClass) + " AND objid = " + std::to_string(key_) + " AND objsubid = 2";
  const std::string expected = std::to_string(count);
  return Eventually([&] { return session_.Sql(waiting).at(0).at(0) == expected; }, bound);
}

std::string PgGate::Pass(std::string_view key) {
  return "pg_advisory_xact_lock_shared(" + std::to_string(kGateClass) + ", " + std::string(key) + ")";
}

std::string PgCluster::LogText() const { return ReadFile(tool_log_) + ReadFile(log_file_); }

}  // namespace testsupport
