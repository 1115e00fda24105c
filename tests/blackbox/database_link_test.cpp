// The service with its database behind a link that goes silent: every packet dropped, no
// reset, no error. Requests that wait on the database then end in 500 within about 30 s,
// rather than when the kernel's retry limits run out; connections that the cut broke are
// found broken and replaced; once the link is back, requests succeed at once; and every 201
// stands for exactly one stored row. Each test prints the times it measured ("figure:").
#include <chrono>
#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/http_client.h"
#include "support/remote_database.h"
#include "support/service.h"
#include "support/waiting.h"

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;

// One attempt on a silent link ends within about 10 s and a call makes at most three, so a
// request ends within about 30 s; asserted with a generous margin.
constexpr auto kFailBound = 60s;
// A connection opened after the link is back has nothing to wait for.
constexpr auto kRecoveryBound = 5s;
// A connect started during the cut either completes at its next SYN once the link is back,
// or gives up 10 s after it started.
constexpr auto kConnectBound = 20s;

constexpr const char* kListFailed = R"({"error":"Error al obtener eventos"})";
constexpr const char* kCreateFailed = R"({"error":"No se pudo crear el evento"})";
constexpr const char* kCreated = R"({"message":"Evento creado correctamente"})";

// Inserts whose title starts with "held " wait while advisory lock 1 is held elsewhere,
// those starting with "parked " while lock 2 is: in the insert itself, after the service's
// first round trip, so that they wait for the reply to a statement that may commit.
constexpr const char* kHoldingTrigger = R"(
CREATE FUNCTION hold_insert() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF NEW.title LIKE 'held %' THEN PERFORM pg_advisory_xact_lock_shared(1); END IF;
  IF NEW.title LIKE 'parked %' THEN PERFORM pg_advisory_xact_lock_shared(2); END IF;
  RETURN NEW;
END $$;
CREATE TRIGGER hold BEFORE INSERT ON events FOR EACH ROW EXECUTE FUNCTION hold_insert();
)";

RemoteDatabase* g_db = nullptr;

class RemoteDatabaseEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    g_db = new RemoteDatabase();
    g_db->cluster().Sql(kHoldingTrigger, "tarvelin_db");
  }
  void TearDown() override {
    delete g_db;
    g_db = nullptr;
  }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new RemoteDatabaseEnvironment);

long long Ms(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

void Figure(const std::string& what, Clock::duration d) {
  std::printf("figure: %s: %lld ms\n", what.c_str(), Ms(d));
  std::fflush(stdout);
}

std::string ListRequest() { return RequestText("GET", "/events"); }

std::string CreateRequest(const std::string& title) {
  return RequestText("POST", "/events", {{"Content-Type", "application/json"}}, R"({"title":")" + title + R"("})");
}

struct Reply {
  int status = 0;
  std::string body;
  std::string error;  // the client's, when no reply came
  Clock::time_point started;
  Clock::time_point at;  // when the reply, or the error, came
  Clock::duration took() const { return at - started; }
};

void PrintTo(const Reply& r, std::ostream* os) {
  *os << (r.error.empty() ? std::to_string(r.status) + " " + r.body : "no reply: " + r.error) << " after "
      << Ms(r.took()) << " ms";
}

// Sends one request on a connection of its own; the reply is awaited in the background.
std::future<Reply> Start(std::string request, std::chrono::milliseconds timeout = kFailBound + 30s) {
  return std::async(std::launch::async, [request = std::move(request), timeout] {
    Reply reply;
    reply.started = Clock::now();
    try {
      Connection connection;
      connection.Send(request);
      Response response = connection.ReadResponse(false, timeout);
      reply.status = response.status;
      reply.body = response.body;
    } catch (const std::exception& e) {
      reply.error = e.what();
    }
    reply.at = Clock::now();
    return reply;
  });
}

Reply Send(std::string request) { return Start(std::move(request)).get(); }

int Count(const std::string& sql) {
  const std::vector<PgRow> rows = g_db->cluster().Sql(sql, "tarvelin_db");
  return rows.empty() || !rows[0][0] ? -1 : std::stoi(*rows[0][0]);
}

// Until the server shows `want` for the count that `sql` selects: the event that requests
// have got that far.
::testing::AssertionResult Await(const std::string& sql, int want) {
  int got = -1;
  if (Eventually([&] { return (got = Count(sql)) == want; })) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << got << " instead of " << want << " from: " << sql;
}

std::string WaitingForKey(int key) {
  return "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND objid = " + std::to_string(key) +
         " AND NOT granted";
}

std::string WaitingForTable(const std::string& mode) {
  return "SELECT count(*) FROM pg_locks l JOIN pg_class c ON c.oid = l.relation WHERE c.relname = 'events'"
         " AND l.mode = '" + mode + "' AND NOT l.granted";
}

constexpr const char* kAnyoneWaiting = "SELECT count(*) FROM pg_locks WHERE NOT granted";

// Every title answered 201 is stored exactly once, and no title is stored twice. Titles
// answered 500 may be stored or not: the commit may have happened before the link broke.
void ExpectStoredOnce(const std::vector<std::string>& created) {
  std::map<std::string, int> stored;
  for (const PgRow& row : g_db->cluster().Sql("SELECT title, count(*) FROM events GROUP BY title", "tarvelin_db")) {
    stored[row[0].value_or("(null)")] = std::stoi(*row[1]);
  }
  for (const std::string& title : created) EXPECT_EQ(stored[title], 1) << title;
  for (const auto& [title, count] : stored) EXPECT_LE(count, 1) << title;
}

ServiceOptions Options() {
  ServiceOptions options;
  options.env.Set("EVENTS_MODE", "release");
  return options;
}

// Leaves two connections idle in the pool: two inserts held until each has a connection of
// its own, then let go. Their titles go into `created`.
void ParkTwoConnections(PgSession& holder, const std::string& tag, std::vector<std::string>& created) {
  holder.Sql("SELECT pg_advisory_lock(2)");
  std::vector<std::future<Reply>> parked;
  for (int i = 1; i <= 2; ++i) parked.push_back(Start(CreateRequest("parked " + tag + " " + std::to_string(i))));
  ASSERT_TRUE(Await(WaitingForKey(2), 2));
  holder.Sql("SELECT pg_advisory_unlock(2)");
  for (int i = 1; i <= 2; ++i) {
    const Reply r = parked[i - 1].get();
    ASSERT_EQ(r.status, 201) << ::testing::PrintToString(r);
    created.push_back("parked " + tag + " " + std::to_string(i));
  }
}

// Three inserts wait for the reply to their commit and a listing waits for the table when
// the link goes down, and another listing is sent into the cut on a pooled connection.
TEST(SilentDatabase, RequestsWaitingOnItFailWithinTheBoundAndLaterOnesSucceed) {
  Service service(Options());
  ASSERT_EQ(service.WaitListening(), Service::Readiness::Listening);
  std::vector<std::string> created;

  const Reply first = Send(CreateRequest("in-flight warm-up"));
  ASSERT_EQ(first.status, 201) << ::testing::PrintToString(first);
  created.push_back("in-flight warm-up");

  PgSession holder(g_db->cluster(), "tarvelin_db");
  holder.Sql("SELECT pg_advisory_lock(1)");
  std::vector<std::future<Reply>> held;
  for (int i = 1; i <= 3; ++i) held.push_back(Start(CreateRequest("held in-flight " + std::to_string(i))));
  ASSERT_TRUE(Await(WaitingForKey(1), 3));
  ASSERT_NO_FATAL_FAILURE(ParkTwoConnections(holder, "in-flight", created));

  // A lock request queued behind the held inserts stops the next listing at the table.
  PgSession locker(g_db->cluster(), "tarvelin_db");
  std::future<void> locked = std::async(std::launch::async, [&locker] {
    locker.Sql("BEGIN; LOCK TABLE events IN ACCESS EXCLUSIVE MODE");
  });
  ASSERT_TRUE(Await(WaitingForTable("AccessExclusiveLock"), 1));
  std::future<Reply> waiting_list = Start(ListRequest());
  ASSERT_TRUE(Await(WaitingForTable("AccessShareLock"), 1));

  g_db->Cut();
  const Clock::time_point cut = Clock::now();
  std::future<Reply> list_into_cut = Start(ListRequest());

  std::vector<Reply> inserts;
  for (auto& f : held) inserts.push_back(f.get());
  const Reply waited = waiting_list.get();
  const Reply sent_later = list_into_cut.get();
  for (const Reply& r : inserts) {
    EXPECT_EQ(r.status, 500) << ::testing::PrintToString(r);
    EXPECT_EQ(r.body, kCreateFailed);
    EXPECT_LE(r.at - cut, kFailBound) << ::testing::PrintToString(r);
    Figure("insert waiting for its commit's reply, 500 after the cut", r.at - cut);
  }
  for (const Reply* r : {&waited, &sent_later}) {
    EXPECT_EQ(r->status, 500) << ::testing::PrintToString(*r);
    EXPECT_EQ(r->body, kListFailed);
    EXPECT_LE(r->at - cut, kFailBound) << ::testing::PrintToString(*r);
  }
  Figure("listing waiting for the table, 500 after the cut", waited.at - cut);
  Figure("listing sent into the cut, 500 after it was sent", sent_later.took());

  // The server side goes on: the held inserts commit now, after their 500.
  holder.Sql("SELECT pg_advisory_unlock(1)");
  locked.get();
  locker.Sql("ROLLBACK");
  ASSERT_TRUE(Await(kAnyoneWaiting, 0));

  g_db->Restore();
  const Clock::time_point back = Clock::now();
  const Reply list = Send(ListRequest());
  EXPECT_EQ(list.status, 200) << ::testing::PrintToString(list);
  const Reply create = Send(CreateRequest("after in-flight"));
  EXPECT_EQ(create.status, 201) << ::testing::PrintToString(create);
  EXPECT_EQ(create.body, kCreated);
  created.push_back("after in-flight");
  std::vector<std::future<Reply>> together;
  for (int i = 1; i <= 4; ++i) together.push_back(Start(CreateRequest("after in-flight " + std::to_string(i))));
  for (int i = 1; i <= 4; ++i) {
    const Reply r = together[i - 1].get();
    EXPECT_EQ(r.status, 201) << ::testing::PrintToString(r);
    EXPECT_LE(r.took(), kRecoveryBound) << ::testing::PrintToString(r);
    created.push_back("after in-flight " + std::to_string(i));
  }
  EXPECT_LE(list.took(), kRecoveryBound);
  EXPECT_LE(create.took(), kRecoveryBound);
  Figure("first listing after the link is back", list.took());
  Figure("link back to the last of the concurrent inserts answered", Clock::now() - back);

  ExpectStoredOnce(created);
  std::printf("figure: inserts answered 500 whose row was stored: %d of 3\n",
              Count("SELECT count(*) FROM events WHERE title LIKE 'held in-flight %'"));
  EXPECT_TRUE(service.Running());
}

// Idle pooled connections outlive a long cut only as descriptors: the kernel has given them
// up. The next request meets them, finds them broken, and goes on to a new connection.
TEST(SilentDatabase, IdleConnectionsBrokenByTheCutAreReplacedOnNextUse) {
  Service service(Options());
  ASSERT_EQ(service.WaitListening(), Service::Readiness::Listening);
  std::vector<std::string> created;

  PgSession holder(g_db->cluster(), "tarvelin_db");
  ASSERT_NO_FATAL_FAILURE(ParkTwoConnections(holder, "idle", created));
  ASSERT_EQ(g_db->ServiceConnections().established, 2);

  g_db->Cut();
  const Clock::time_point cut = Clock::now();
  ASSERT_TRUE(Eventually([] { return g_db->ServiceConnections().established == 0; }, kFailBound))
      << "the idle connections were not given up";
  Figure("idle connections given up after the cut", Clock::now() - cut);

  g_db->Restore();
  const Reply list = Send(ListRequest());
  EXPECT_EQ(list.status, 200) << ::testing::PrintToString(list);
  EXPECT_LE(list.took(), kRecoveryBound);
  Figure("first listing after the link is back, past two broken connections", list.took());
  const Reply create = Send(CreateRequest("after idle"));
  EXPECT_EQ(create.status, 201) << ::testing::PrintToString(create);
  created.push_back("after idle");
  ExpectStoredOnce(created);
}

// A connect started into the cut is answered by nobody until the link is back; then its
// next SYN gets through and the request succeeds.
TEST(SilentDatabase, ConnectStartedDuringTheCutCompletesOnceTheLinkIsBack) {
  Service service(Options());
  ASSERT_EQ(service.WaitListening(), Service::Readiness::Listening);

  g_db->Cut();
  std::future<Reply> pending = Start(ListRequest());
  ASSERT_TRUE(Eventually([] { return g_db->ServiceConnections().connecting == 1; })) << "no SYN went out";
  g_db->Restore();
  const Clock::time_point back = Clock::now();
  const Reply list = pending.get();
  EXPECT_EQ(list.status, 200) << ::testing::PrintToString(list);
  EXPECT_LE(list.at - back, kConnectBound) << ::testing::PrintToString(list);
  Figure("connect started during the cut, answered after the link is back", list.at - back);
}

}  // namespace
}  // namespace testsupport

