// The database handle through the real binary: which PostgreSQL variables of the environment
// count, the password, and the pool as the server sees it in pg_stat_activity.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/http_client.h"
#include "support/pg_cluster.h"
#include "support/sandbox.h"
#include "support/service.h"

namespace testsupport {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

constexpr const char* kJsonType = "application/json; charset=utf-8";
constexpr const char* kListFailed = R"({"error":"Error al obtener eventos"})";
const std::string kStartLine = "\xF0\x9F\x93\xA6 Conectado a PostgreSQL correctamente\n";
// The single row every test cluster holds, as the listing shows it.
constexpr const char* kMarked = R"([{"id":1,"title":"%s","description":"","location":"","date":""}])";

PgCluster* g_cluster = nullptr;

std::string Listing(const std::string& marker) {
  std::string out = kMarked;
  return out.replace(out.find("%s"), 2, marker);
}

void FillEvents(PgCluster& cluster, const std::string& marker) {
  cluster.CreateEventsDatabase();
  cluster.Sql("INSERT INTO events (title, description, location, date) VALUES ('" + marker + "', '', '', '')",
              "tarvelin_db");
}

class ClusterEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    g_cluster = new PgCluster();
    FillEvents(*g_cluster, "shared");
  }
  void TearDown() override {
    delete g_cluster;
    g_cluster = nullptr;
  }
};
[[maybe_unused]] auto* const g_environment =
    ::testing::AddGlobalTestEnvironment(new ClusterEnvironment);

std::string NextAppName() {
  static std::atomic<int> counter = 0;
  return "database-" + std::to_string(++counter);
}

// The shared cluster's port, a fresh application name and the release mode; `env` may
// override the first two or remove them.
std::unique_ptr<Service> StartService(Environment env) {
  ServiceOptions options;
  options.env = Environment::Clean()
                    .Set("EVENTS_MODE", "release")
                    .Set("PGPORT", std::to_string(g_cluster->port()))
                    .Set("PGAPPNAME", NextAppName());
  for (const std::string& entry : env.Entries()) {
    const auto eq = entry.find('=');
    options.env.Set(entry.substr(0, eq), entry.substr(eq + 1));
  }
  auto service = std::make_unique<Service>(std::move(options));
  EXPECT_EQ(service->WaitListening(), Service::Readiness::Listening);
  return service;
}

void ExpectListing(const Response& r, const std::string& marker) {
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Value("Content-Type"), kJsonType);
  EXPECT_EQ(r.body, Listing(marker));
}

void ExpectHandlerFailure(const Response& r) {
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.Value("Content-Type"), kJsonType);
  EXPECT_EQ(r.body, kListFailed);
}

// ---- Environment ----------------------------------------------------------------------

void ExpectRecoveryReply(const Response& r) {
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(r.Value("Content-Length"), "0");
  EXPECT_FALSE(r.Has("Content-Type"));
}

TEST(RefusedVariable, EmptyHostAddressFailsEveryCallAndTheServiceGoesOn) {
  // Empty counts as present.
  auto service = StartService(Environment::Empty().Set("PGHOSTADDR", ""));
  EXPECT_TRUE(service->WaitForText(Stream::Stdout, kStartLine));
  ExpectRecoveryReply(Get("/events"));
  ExpectRecoveryReply(Post("/events", R"({"title":"refused"})"));
  ExpectRecoveryReply(Get("/events"));
  EXPECT_TRUE(service->WaitForText(Stream::Stderr, "setting PGHOSTADDR not supported", 3)) << service->Stderr();
  EXPECT_TRUE(service->Running());
  EXPECT_EQ(g_cluster->Sql("SELECT count(*) FROM events WHERE title = 'refused'", "tarvelin_db").at(0).at(0), "0");
}

TEST(RefusedVariable, EveryRefusedNameWhateverItsValue) {
  // A service per name, and most of each one's time goes to its first report, which reads
  // the binary's debug information: the services run side by side, each in a network of
  // its own thread.
  std::vector<std::jthread> runs;
  for (const char* name : {"PGSERVICE", "PGSERVICEFILE", "PGREALM", "PGREQUIRESSL", "PGSSLCRL", "PGREQUIREPEER",
                           "PGKRBSRVNAME", "PGGSSLIB", "PGSYSCONFDIR", "PGLOCALEDIR"}) {
    runs.emplace_back([name] {
      SCOPED_TRACE(name);
      ASSERT_EQ(EnterThreadNetwork(), "");
      auto service = StartService(Environment::Empty().Set(name, "0"));
      ExpectRecoveryReply(Get("/events"));
      EXPECT_TRUE(service->WaitForText(Stream::Stderr, std::string("setting ") + name + " not supported"))
          << service->Stderr();
    });
  }
}

TEST(RefusedVariable, NamesMatchInCapitalsOnly) {
  auto service = StartService(Environment::Empty().Set("pghostaddr", "").Set("PgService", "x"));
  ExpectListing(Get("/events"), "shared");
  EXPECT_EQ(service->Stderr(), "");
}

struct Setting {
  const char* value;
  bool accepted;
};

void CheckSetting(const char* name, const std::vector<Setting>& settings) {
  for (const Setting& s : settings) {
    SCOPED_TRACE(std::string(name) + "=\"" + s.value + "\"");
    auto service = StartService(Environment::Empty().Set(name, s.value));
    const Response r = Get("/events");
    if (s.accepted) {
      ExpectListing(r, "shared");
    } else {
      ExpectHandlerFailure(r);
    }
    // An ordinary failure: no report of a failure that escaped.
    EXPECT_EQ(service->Stderr(), "");
  }
}

TEST(ClientSettings, ClientEncodingMustReduceToUtf8) {
  CheckSetting("PGCLIENTENCODING", {{"utf-8", true},
                                    {"Unicode", true},
                                    {"UTF8", true},
                                    {" u_t_f 8 ", true},
                                    {"latin1", false},
                                    {"SQL_ASCII", false},
                                    {"utf-16", false},
                                    {"utf8mb4", false},
                                    {"", false}});
}

TEST(ClientSettings, DateStyleMustBeExact) {
  CheckSetting("PGDATESTYLE", {{"ISO, MDY", true},
                               {"ISO,MDY", false},
                               {"iso, mdy", false},
                               {"ISO, DMY", false},
                               {"ISO, MDY ", false},
                               {"", false}});
}

TEST(ClientSettings, VariablesThatTheBuiltInSettingsDecide) {
  const std::map<std::string, std::string> cases = {
      {"PGHOST", "nowhere.invalid"},
      {"PGUSER", "nobody"},
      {"PGDATABASE", "postgres"},
      {"PGSSLMODE", "require"},
  };
  for (const auto& [name, value] : cases) {
    SCOPED_TRACE(name);
    auto service = StartService(Environment::Empty().Set(name, value));
    ExpectListing(Get("/events"), "shared");
  }
}

// Variables of the PostgreSQL tools that are in neither list: each would stop a connection
// here if it were honoured.
TEST(ClientSettings, OtherVariablesAreIgnored) {
  const std::map<std::string, std::string> cases = {
      {"PGSSLMINPROTOCOLVERSION", "bogus"},
      {"PGSSLMAXPROTOCOLVERSION", "bogus"},
      {"PGTARGETSESSIONATTRS", "standby"},
      {"PGGSSENCMODE", "require"},
      {"PGCHANNELBINDING", "require"},
      {"PGSSLCRLDIR", "/nonexistent"},
      {"PGSSLCOMPRESSION", "bogus"},
  };
  for (const auto& [name, value] : cases) {
    SCOPED_TRACE(name);
    auto service = StartService(Environment::Empty().Set(name, value));
    ExpectListing(Get("/events"), "shared");
  }
}

TEST(ClientSettings, PortComesFromTheEnvironmentOrIs5432) {
  // The sandbox's own loopback: nothing else can hold 5432 here.
  PgClusterOptions on_5432;
  on_5432.port = 5432;
  PgCluster standard(on_5432);
  FillEvents(standard, "standard");

  {
    ServiceOptions options;  // no PGPORT at all
    options.env.Set("EVENTS_MODE", "release");
    Service service(std::move(options));
    ASSERT_EQ(service.WaitListening(), Service::Readiness::Listening);
    ExpectListing(Get("/events"), "standard");
  }
  {
    auto service = StartService(Environment::Empty());  // PGPORT: the shared cluster
    ExpectListing(Get("/events"), "shared");
  }
  auto service = StartService(Environment::Empty().Set("PGPORT", "1"));
  ExpectHandlerFailure(Get("/events"));
}

// A TCP listener that counts the connections made to it and either closes each at once or
// holds it open without a word.
class SilentServer {
 public:
  explicit SilentServer(bool hold) : hold_(hold) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "cannot listen";
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        pollfd p{fd_, POLLIN, 0};
        if (stop_) break;
        if (::poll(&p, 1, 20) != 1) continue;
        int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) continue;
        ++accepted_;
        if (hold_) {
          held_.push_back(conn);
        } else {
          ::close(conn);
        }
      }
    });
  }
  ~SilentServer() {
    stop_ = true;
    thread_.join();
    for (int fd : held_) ::close(fd);
    ::close(fd_);
  }
  int port() const { return port_; }
  int accepted() const { return accepted_; }

 private:
  bool hold_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::vector<int> held_;
  std::thread thread_;
};

TEST(ClientSettings, ConnectionThatCannotBeOpenedIsTriedOncePerCall) {
  SilentServer closing(false);
  auto service = StartService(Environment::Empty().Set("PGPORT", std::to_string(closing.port())));
  ExpectHandlerFailure(Get("/events"));
  EXPECT_EQ(closing.accepted(), 1);
  const Response created = Post("/events", R"({"title":"x"})");
  EXPECT_EQ(created.status, 500);
  EXPECT_EQ(created.body, R"({"error":"No se pudo crear el evento"})");
  EXPECT_EQ(closing.accepted(), 2);
}

TEST(ClientSettings, ConnectTimeout) {
  SilentServer silent(true);
  auto service = StartService(
      Environment::Empty().Set("PGPORT", std::to_string(silent.port())).Set("PGCONNECT_TIMEOUT", "1"));
  const auto start = std::chrono::steady_clock::now();
  ExpectHandlerFailure(Get("/events"));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, Scaled(std::chrono::seconds(5)));
  EXPECT_EQ(silent.accepted(), 1);

  for (const char* bad : {"abc", "-1", "1.5"}) {
    SCOPED_TRACE(bad);
    service.reset();
    service = StartService(Environment::Empty().Set("PGCONNECT_TIMEOUT", bad));
    ExpectHandlerFailure(Get("/events"));
  }
  service.reset();
  service = StartService(Environment::Empty().Set("PGCONNECT_TIMEOUT", "0"));
  ExpectListing(Get("/events"), "shared");
}

// ---- Password -------------------------------------------------------------------------

class Password : public ::testing::Test {
 protected:
  static constexpr const char* kSecret = "s3cr3t pass'\"\\";

  static void SetUpTestSuite() {
    PgClusterOptions options;
    options.auth = PgAuth::kScram;
    options.password = kSecret;
    scram_ = new PgCluster(options);
    FillEvents(*scram_, "scram");
  }
  static void TearDownTestSuite() {
    delete scram_;
    scram_ = nullptr;
  }

  // A password file as PostgreSQL's own tools would read it, with the right password.
  static std::string WritePasswordFile(const std::string& dir) {
    const std::string path = dir + "/.pgpass";
    std::ofstream(path) << "*:*:*:*:" << "s3cr3t pass'\"\\\\" << "\n";
    ::chmod(path.c_str(), 0600);
    return path;
  }

  static PgCluster* scram_;
};
PgCluster* Password::scram_ = nullptr;

TEST_F(Password, ScramWithThePasswordFromTheEnvironment) {
  auto service = StartService(Environment::Empty().Set("PGPORT", std::to_string(scram_->port())).Set("PGPASSWORD", kSecret));
  ExpectListing(Get("/events"), "scram");
}

TEST_F(Password, NoOtherSourceOfPassword) {
  char dir[] = "/tmp/bb-home-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string file = WritePasswordFile(dir);
  const struct {
    const char* name;
    Environment env;
  } cases[] = {
      {"wrong password", Environment::Empty().Set("PGPASSWORD", "s3cr3t")},
      {"empty password", Environment::Empty().Set("PGPASSWORD", "")},
      {"unset, a password file in the home folder", Environment::Empty().Set("HOME", dir)},
      {"unset, a password file named by PGPASSFILE", Environment::Empty().Set("PGPASSFILE", file)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Environment env = c.env;
    env.Set("PGPORT", std::to_string(scram_->port()));
    auto service = StartService(std::move(env));
    ExpectHandlerFailure(Get("/events"));
  }
  std::filesystem::remove_all(dir);
}

// ---- Pool -----------------------------------------------------------------------------

// A listing through a view that names the backend serving it in the title and its call number
// in the date. The first three calls each wait at the gate of their number (PgGate keys 1 to
// 3) while a test holds it shut, so that they overlap and end in the order the test lets
// them go.
void CreateTellingView() {
  g_cluster->Sql(
      "CREATE SCHEMA pool; CREATE SEQUENCE pool.calls; "
      "CREATE VIEW pool.events AS SELECT 1::bigint AS id, pg_backend_pid()::text AS title, ''::text AS description, "
      "''::text AS location, s.n::text AS date FROM (SELECT n, CASE WHEN n <= 3 THEN " +
          PgGate::Pass("n::int") + " END FROM (SELECT nextval('pool.calls') AS n) q) s",
      "tarvelin_db");
}

class Pool : public ::testing::Test {
 protected:
  // A service whose listing reads the view of CreateTellingView while it exists.
  void SetUp() override {
    CreateTellingView();
    service_ = StartService(Environment::Empty().Set("PGAPPNAME", app_).Set("PGOPTIONS", "-c search_path=pool,public"));
  }
  void TearDown() override { g_cluster->Sql("DROP SCHEMA IF EXISTS pool CASCADE", "tarvelin_db"); }

  std::vector<std::string> Backends(const char* state = nullptr) const {
    std::string sql = "SELECT pid FROM pg_stat_activity WHERE application_name = '" + app_ + "'";
    if (state != nullptr) sql += std::string(" AND state = '") + state + "'";
    std::vector<std::string> pids;
    for (const PgRow& row : g_cluster->Sql(sql + " ORDER BY pid")) pids.push_back(row.at(0).value());
    return pids;
  }

  // Until the server shows exactly these backends of the service, all idle.
  bool WaitIdle(const std::vector<std::string>& expected) const {
    const std::set<std::string> want(expected.begin(), expected.end());
    return Eventually([&] {
      const auto all = Backends(), idle = Backends("idle");
      return std::set<std::string>(all.begin(), all.end()) == want && idle.size() == all.size();
    });
  }

  void TerminateBackends() const {
    g_cluster->Sql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = '" + app_ + "'");
    ASSERT_TRUE(WaitIdle({}));
  }

  // The gate of the view's call number `call`, shut.
  static std::unique_ptr<PgGate> Gate(int call) { return std::make_unique<PgGate>(*g_cluster, "tarvelin_db", call); }

  const std::string app_ = NextAppName();
  std::unique_ptr<Service> service_;
};

struct Served {
  std::string pid;
  std::string call;
};

Served ServedBy(const Response& r) {
  // [{"id":1,"title":"<pid>","description":"","location":"","date":"<call>"}]
  const std::string& b = r.body;
  const auto title = b.find(R"("title":")") + 9;
  const auto date = b.find(R"("date":")") + 8;
  return {b.substr(title, b.find('"', title) - title), b.substr(date, b.find('"', date) - date)};
}

TEST_F(Pool, ThreeAtOnceThenTwoIdleAndTheLastReturnedIsTakenFirst) {
  // Each listing is sent once the one before waits at its gate, so call n is listing n.
  std::vector<std::unique_ptr<PgGate>> gates;
  std::vector<Connection> listings;
  for (int call = 1; call <= 3; ++call) {
    gates.push_back(Gate(call));
    listings.emplace_back();
    ASSERT_TRUE(listings.back().Send(RequestText("GET", "/events")));
    ASSERT_TRUE(gates.back()->WaitWaiting(1)) << "listing " << call << " never reached the database";
  }
  EXPECT_EQ(Backends("active").size(), 3u) << "three concurrent listings did not hold three connections";

  // Let go one after the other: a connection goes back to the pool before its reply leaves.
  std::vector<Response> replies;
  for (int i = 0; i < 3; ++i) {
    gates[i]->Open();
    replies.push_back(listings[i].ReadResponse());
  }
  std::map<std::string, std::string> pid_of_call;
  for (const Response& r : replies) {
    ASSERT_EQ(r.status, 200) << r.body;
    const Served s = ServedBy(r);
    pid_of_call[s.call] = s.pid;
  }
  ASSERT_EQ(pid_of_call.size(), 3u);
  // The first two to come back stay idle; the third finds the idle list full and is closed.
  ASSERT_TRUE(WaitIdle({pid_of_call["1"], pid_of_call["2"]})) << ::testing::PrintToString(Backends());

  const Response next = Get("/events");
  EXPECT_EQ(ServedBy(next).pid, pid_of_call["2"]);
  EXPECT_TRUE(WaitIdle({pid_of_call["1"], pid_of_call["2"]}));
}

TEST_F(Pool, ListingWhoseClientLeftGivesItsConnectionBack) {
  std::string pid;
  auto gate = Gate(1);
  {
    Connection http;
    ASSERT_TRUE(http.Send(RequestText("GET", "/events?left")));
    ASSERT_TRUE(gate->WaitWaiting(1)) << "the listing never reached the database";
    const auto active = Backends("active");
    ASSERT_EQ(active.size(), 1u);
    pid = active[0];
  }
  // The client has gone while its listing waits.
  gate->Open();
  // The request's log line comes once its chain has ended, after the connection went back.
  ASSERT_TRUE(service_->WaitForText(Stream::Stdout, "\"/events?left\""));
  ASSERT_TRUE(WaitIdle({pid}));
  EXPECT_EQ(ServedBy(Get("/events")).pid, pid);
}

TEST_F(Pool, IdleConnectionsEndedByTheServer) {
  // Two listings at once, each on a connection of its own.
  auto first = Gate(1), second = Gate(2);
  Connection a, b;
  ASSERT_TRUE(a.Send(RequestText("GET", "/events")));
  ASSERT_TRUE(first->WaitWaiting(1));
  ASSERT_TRUE(b.Send(RequestText("GET", "/events")));
  ASSERT_TRUE(second->WaitWaiting(1));
  first->Open();
  second->Open();
  EXPECT_EQ(a.ReadResponse().status, 200);
  EXPECT_EQ(b.ReadResponse().status, 200);
  const std::vector<std::string> idle = Backends();
  ASSERT_EQ(idle.size(), 2u);
  ASSERT_TRUE(WaitIdle(idle));
  g_cluster->Sql("DROP SCHEMA pool CASCADE", "tarvelin_db");

  // Both met one after the other, then a new connection.
  TerminateBackends();
  ExpectListing(Get("/events"), "shared");
  const std::vector<std::string> now = Backends();
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(std::set<std::string>(idle.begin(), idle.end()).count(now[0]), 0u);

  // The same, with the server gone meanwhile: the new connection fails too.
  g_cluster->Stop();
  const Response down = Get("/events");
  g_cluster->Start();
  ExpectHandlerFailure(down);
  ExpectListing(Get("/events"), "shared");
  EXPECT_TRUE(service_->Running());
}

}  // namespace
}  // namespace testsupport
