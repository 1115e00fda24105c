// POST /events through the real binary against a real PostgreSQL: each body's reply bytes
// and what the table holds afterwards, read back with SQL.
#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/http_client.h"
#include "support/events_cluster.h"
#include "support/pg_cluster.h"
#include "support/service.h"

namespace testsupport {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The content type of every JSON reply here: 201, 400, 413 and 500 alike.
constexpr const char* kJsonType = "application/json; charset=utf-8";
const std::string kCreated = R"({"message":"Evento creado correctamente"})";
// The accented letter is written as its two UTF-8 bytes, so the comparison is byte for byte.
const std::string kInvalid = "{\"error\":\"Datos inv\xC3\xA1lidos\"}";
const std::string kFailed = R"({"error":"No se pudo crear el evento"})";
// 2^20 bytes: the largest first JSON value accepted, as FirstValueLimit checks.
constexpr std::size_t kLimit = 1048576;

std::vector<PgRow> Db(const std::string& sql) { return EventsSql(sql); }

using Texts = std::array<std::string, 4>;  // title, description, location, date

// Every stored row's four texts, in id order; a NULL shows as "<NULL>".
std::vector<Texts> StoredTexts() {
  std::vector<Texts> rows;
  for (const PgRow& row : Db("SELECT title, description, location, date FROM events ORDER BY id")) {
    Texts texts;
    // value_or keeps a NULL apart from an empty text.
    for (std::size_t i = 0; i < 4; ++i) texts[i] = row.at(i).value_or("<NULL>");
    rows.push_back(texts);
  }
  return rows;
}

long StoredCount() { return std::stol(Db("SELECT count(*) FROM events").at(0).at(0).value()); }

// Each fixture gets its own application name, creation-1, creation-2 and so on, so its backends
// can be told apart in pg_stat_activity.
std::string NextAppName() {
  static int counter = 0;
  return "creation-" + std::to_string(++counter);
}

void ExpectReply(const Response& r, int status) {
  EXPECT_EQ(r.status, status);
  EXPECT_EQ(r.Value("Content-Type"), kJsonType);
  // Any status other than 201 and 500 expects the invalid-data body; 413 is checked by hand, since
  // it shares that body.
  const std::string& body = status == 201 ? kCreated : status == 500 ? kFailed : kInvalid;
  EXPECT_EQ(r.body, body);
  // The length counts bytes, so the accented letter of the invalid body counts twice.
  EXPECT_EQ(r.Value("Content-Length"), std::to_string(body.size()));
}

class Creation : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fresh table and a new service process per test, so no pooled connection survives from an
    // earlier test.
    ResetTable();
    ServiceOptions options;
    options.env.Set("EVENTS_MODE", "release")
        .Set("PGPORT", std::to_string(EventsCluster().port()))
        .Set("PGAPPNAME", app_);
    service_ = std::make_unique<Service>(std::move(options));
    ASSERT_EQ(service_->WaitListening(), Service::Readiness::Listening);
  }

  // Dropping the whole public schema also removes the trigger and function HoldInserts adds;
  // events is rebuilt with the column types the schema gives.
  static void ResetTable(const EventsSchema& schema = {}) {
    Db("DROP SCHEMA public CASCADE; CREATE SCHEMA public; CREATE TABLE events (id bigserial PRIMARY KEY, title " +
       schema.title + ", description " + schema.description + ", location " + schema.location + ", date " +
       schema.date + ")");
  }

  std::vector<std::string> ServiceBackends() const {
    std::vector<std::string> pids;
    for (const PgRow& row :
         EventsCluster().Sql("SELECT pid FROM pg_stat_activity WHERE application_name = '" + app_ + "' ORDER BY pid")) {
      pids.push_back(row.at(0).value());
    }
    return pids;
  }

  // Until the server shows `count` backends of this service, all idle.
  bool WaitIdleBackends(std::size_t count) const {
    const std::string expected = std::to_string(count);
    return Eventually([&] {
      const auto rows = EventsCluster().Sql("SELECT count(*) FILTER (WHERE state = 'idle'), count(*) FROM pg_stat_activity "
                                            "WHERE application_name = '" + app_ + "'");
      // Both the idle count and the total must equal count, so a busy backend or a missing one
      // keeps it waiting.
      return rows.at(0).at(0) == expected && rows.at(0).at(1) == expected;
    });
  }

  // Inserts wait at `gate` until the test opens it.
  static void HoldInserts(const PgGate& gate) {
    // The trigger runs before each row, so the INSERT has already reached the server when it
    // waits; the disconnect and retry tests need that state.
    Db("CREATE FUNCTION held() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN PERFORM " + gate.Pass() +
       "; RETURN NEW; END $$; CREATE TRIGGER held BEFORE INSERT ON events FOR EACH ROW EXECUTE FUNCTION held()");
  }

  const std::string app_ = NextAppName();
  std::unique_ptr<Service> service_;
};

struct Case {
  const char* name;
  std::string body;
  int status;
  // Left empty for cases that expect no row.
  Texts stored = {};  // the row's four texts after a 201
  Headers headers = {};
};

// The UTF-8 byte-order mark, refused ahead of a body, and U+FFFD, the replacement character stored
// for each invalid unit.
const std::string kBom = "\xEF\xBB\xBF";
const std::string kFffd = "\xEF\xBF\xBD";

// The table shows the decoder's rules. Only the first complete value is read, and what follows is
// ignored. Keys match without regard to case, with the long s folding to s and the dotless i not
// folding. The last spelling wins, but a later null leaves the text. The id must be an int64
// literal and is dropped. The texts take strings only, and the content type is ignored. Each
// invalid byte or surrogate becomes U+FFFD: the three bytes of an encoded surrogate give three.
std::vector<Case> DecodingCases() {
  return {
      // Objects and null.
      {"empty object", "{}", 201},
      {"null", "null", 201},
      {"null between white space", " \t\r\n null \n", 201},
      {"all four texts", R"({"title":"Feria","description":"Libros","location":"Plaza","date":"2024-05-01"})", 201,
       {"Feria", "Libros", "Plaza", "2024-05-01"}},
      {"unknown keys with nested values",
       R"({"extra":{"a":[1,{"b":null}],"c":"}"},"title":"t","more":[true,false,null,-1.5e3,"]"],"x":null})", 201,
       {"t", "", "", ""}},
      {"keys in other letter case", R"({"TITLE":"T","Description":"D","lOcAtIoN":"L","Date":"2024"})", 201,
       {"T", "D", "L", "2024"}},
      {"long s folds to s", "{\"de\xC5\xBF" "cription\":\"x\"}", 201, {"", "x", "", ""}},
      {"long s as an escape in the key", R"({"de\u017fcription":"x"})", 201, {"", "x", "", ""}},
      {"dotless i does not fold to i", "{\"t\xC4\xB1tle\":\"x\"}", 201},
      {"the last of two spellings wins", R"({"title":"a","TITLE":"b"})", 201, {"b", "", "", ""}},
      {"a later null keeps the text", R"({"title":"a","title":null})", 201, {"a", "", "", ""}},
      {"a text after a null", R"({"title":null,"title":"b"})", 201, {"b", "", "", ""}},
      {"text after the object", R"({"title":"a"} trailing [ not json)", 201, {"a", "", "", ""}},
      {"a second object", R"({"title":"a"}{"title":"b"})", 201, {"a", "", "", ""}},
      {"a brace too many", R"({"title":"a"}})", 201, {"a", "", "", ""}},
      {"escaped quote and brace in an ignored text", R"({"x":"\"}\\","title":"t"})", 201, {"t", "", "", ""}},
      {"escape in a key", R"({"\u0074itle":"t"})", 201, {"t", "", "", ""}},
      {"exponent in an ignored number", R"({"x":1E+2,"y":-0.5e-3,"title":"t"})", 201, {"t", "", "", ""}},
      {"ignored number with a bare point", R"({"x":1.,"title":"t"})", 400},
      {"ignored number with a leading point", R"({"x":.5})", 400},
      {"ignored number with a plus", R"({"x":+1})", 400},
      {"ignored number with an empty exponent", R"({"x":1e})", 400},
      {"ignored literal cut short", R"({"x":tru})", 400},
      {"ignored literal too long", R"({"x":nulll})", 400},
      {"ignored array left open", R"({"x":[1,2},"title":"t"})", 400},

      // The id is read and checked, never stored: the row's id stays the table's.
      {"integer id", R"({"id":7,"title":"x"})", 201, {"x", "", "", ""}},
      {"largest id", R"({"id":9223372036854775807})", 201},
      {"smallest id", R"({"id":-9223372036854775808})", 201},
      {"minus zero id", R"({"id":-0})", 201},
      {"null id", R"({"id":null})", 201},
      {"id with a fraction", R"({"id":1.5})", 400},
      {"id with a zero fraction", R"({"id":1.0})", 400},
      {"id with an exponent", R"({"id":1e3})", 400},
      {"id as a string", R"({"id":"1"})", 400},
      {"id as true", R"({"id":true})", 400},
      {"id one past the largest", R"({"id":9223372036854775808})", 400},
      {"id one below the smallest", R"({"id":-9223372036854775809})", 400},
      {"id as an array", R"({"id":[1]})", 400},
      {"id as an object", R"({"id":{}})", 400},
      {"id with a leading zero", R"({"id":01})", 400},

      // The texts take strings only.
      {"title as a number", R"({"title":5})", 400},
      {"title as false", R"({"title":false})", 400},
      {"title as true", R"({"title":true})", 400},
      {"title as an object", R"({"title":{}})", 400},
      {"title as an array", R"({"title":["a"]})", 400},
      {"date as a number", R"({"date":20240501})", 400},
      {"a bad field after a good one", R"({"title":"a","location":1})", 400},

      // Not an object.
      {"array", "[]", 400},
      {"array of an object", R"([{"title":"a"}])", 400},
      {"string", R"("title")", 400},
      {"number", "5", 400},
      {"true", "true", 400},
      {"false", "false", 400},

      // Nothing, or not JSON.
      {"empty body", "", 400},
      {"spaces only", "   \r\n", 400},
      {"cut short after a text", R"({"title":"a")", 400},
      {"cut short after a comma", R"({"title":"a",)", 400},
      {"cut short in a text", R"({"title":"a)", 400},
      {"cut short after a key", R"({"title")", 400},
      {"cut short literal", "nul", 400},
      {"trailing comma", R"({"title":"a",})", 400},
      {"single quotes", "{'title':'a'}", 400},
      {"missing comma", R"({"title":"a" "location":"b"})", 400},
      {"raw tab in a text", "{\"title\":\"a\tb\"}", 400},
      {"byte-order mark", kBom + R"({"title":"a"})", 400},

      // The content type plays no part.
      {"text/plain", R"({"title":"plain"})", 201, {"plain", "", "", ""}, {{"Content-Type", "text/plain"}}},
      {"a form type", R"({"title":"form"})", 201, {"form", "", "", ""},
       {{"Content-Type", "application/x-www-form-urlencoded"}}},
      {"JSON", R"({"title":"json"})", 201, {"json", "", "", ""}, {{"Content-Type", "application/json"}}},

      // Texts are stored as decoded: no trimming, no escaping of their own.
      {"characters replies escape", R"({"title":"<b>&amp;</b>","location":"\u2028"})", 201,
       {"<b>&amp;</b>", "", "\xE2\x80\xA8", ""}},
      {"spaces kept", R"({"title":"  a  "})", 201, {"  a  ", "", "", ""}},
      {"simple escapes", R"({"title":"\"\\\/\b\f\n\r\t"})", 201, {"\"\\/\b\f\n\r\t", "", "", ""}},
      {"escaped code points", R"({"title":"\u00e9\u20AC\ud83c\udf89"})", 201,
       {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\x89", "", "", ""}},
      {"raw UTF-8", "{\"title\":\"\xC3\xB1\xF0\x9F\x8E\x89\"}", 201, {"\xC3\xB1\xF0\x9F\x8E\x89", "", "", ""}},
      {"unpaired high surrogate", R"({"title":"a\ud800"})", 201, {"a" + kFffd, "", "", ""}},
      {"lone low surrogate", R"({"title":"\udc00x"})", 201, {kFffd + "x", "", "", ""}},
      {"high surrogate before a letter", R"({"title":"\ud800\u0041"})", 201, {kFffd + "A", "", "", ""}},
      {"two high surrogates", R"({"title":"\ud800\ud800"})", 201, {kFffd + kFffd, "", "", ""}},
      {"invalid byte", "{\"title\":\"a\xFF" "b\"}", 201, {"a" + kFffd + "b", "", "", ""}},
      {"cut-short sequence", "{\"title\":\"\xE2\x82\"}", 201, {kFffd + kFffd, "", "", ""}},
      {"overlong form", "{\"title\":\"\xC0\xAF\"}", 201, {kFffd + kFffd, "", "", ""}},
      {"encoded surrogate", "{\"title\":\"\xED\xA0\x80\"}", 201, {kFffd + kFffd + kFffd, "", "", ""}},
      {"last code point", "{\"title\":\"\xF4\x8F\xBF\xBF\"}", 201, {"\xF4\x8F\xBF\xBF", "", "", ""}},
      {"past the last code point", "{\"title\":\"\xF4\x90\x80\x80\"}", 201,
       {kFffd + kFffd + kFffd + kFffd, "", "", ""}},

      // The server refuses a NUL in a text: no row, not even a cut one.
      {"NUL escape", R"({"title":"\u0000"})", 500},
      {"NUL escape inside a text", R"({"title":"ab\u0000cd"})", 500},
  };
}

TEST_F(Creation, DecodingTable) {
  for (const Case& c : DecodingCases()) {
    SCOPED_TRACE(c.name);
    // RESTART IDENTITY makes the one stored row's id 1, which the check below relies on.
    Db("TRUNCATE events RESTART IDENTITY");
    const Response r = Post("/events", c.body, c.headers);
    ExpectReply(r, c.status);
    if (c.status == 201) {
      // A one-element matcher: exactly one row, with these four texts.
      EXPECT_THAT(StoredTexts(), ElementsAre(c.stored));
      // The id is the table's own, whatever the body said.
      EXPECT_EQ(Db("SELECT id FROM events").at(0).at(0), "1");
    } else {
      // Rejected bodies, 400 and 500 alike, leave the table empty.
      EXPECT_THAT(StoredTexts(), IsEmpty());
    }
  }
}

// A body whose first value is `value_size` bytes: an object with one long title.
std::string BodyOfSize(std::size_t value_size) {
  const std::string head = R"({"title":")", tail = R"("})";
  // The head is 10 bytes and the tail 2, so for kLimit the title holds kLimit - 12 'a' bytes, the
  // length checked below.
  return head + std::string(value_size - head.size() - tail.size(), 'a') + tail;
}

TEST_F(Creation, FirstValueLimit) {
  const Response at_limit = Post("/events", BodyOfSize(kLimit));
  ExpectReply(at_limit, 201);
  EXPECT_EQ(Db("SELECT length(title) FROM events").at(0).at(0), std::to_string(kLimit - 12));

  Db("TRUNCATE events");
  // One byte over the limit gets 413 with the invalid-data body, and stores nothing.
  const Response past = Post("/events", BodyOfSize(kLimit + 1));
  EXPECT_EQ(past.status, 413);
  EXPECT_EQ(past.Value("Content-Type"), kJsonType);
  EXPECT_EQ(past.body, kInvalid);
  EXPECT_EQ(StoredCount(), 0);

  // White space ahead of the value counts towards the limit.
  const Response spaced = Post("/events", "  " + BodyOfSize(kLimit - 1));
  EXPECT_EQ(spaced.status, 413);
  EXPECT_EQ(StoredCount(), 0);

  // What follows a complete value is never read, however long.
  const Response trailing = Post("/events", R"({"title":"short"})" + std::string(2 << 20, 'x'));
  ExpectReply(trailing, 201);
  EXPECT_THAT(StoredTexts(), ElementsAre(Texts{"short", "", "", ""}));
}

// `depth` levels in all: the object, then arrays inside a key that the record does not have.
std::string NestedBody(std::size_t depth) {
  // For depth 3: {"ignored":[[]],"title":"deep"}, the object plus two arrays.
  return R"({"ignored":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + R"(,"title":"deep"})";
}

TEST_F(Creation, NestingDepth) {
  // 10000 levels are accepted; one more is refused with 400.
  ExpectReply(Post("/events", NestedBody(10000)), 201);
  EXPECT_THAT(StoredTexts(), ElementsAre(Texts{"deep", "", "", ""}));

  Db("TRUNCATE events");
  ExpectReply(Post("/events", NestedBody(10001)), 400);
  EXPECT_EQ(StoredCount(), 0);
}

std::string Chunked(const std::vector<std::string>& chunks) {
  std::string out;
  char size[32];
  for (const std::string& p : chunks) {
    // Each chunk opens with its size in hexadecimal; %zx prints the size_t.
    std::snprintf(size, sizeof size, "%zx\r\n", p.size());
    out += size + p + "\r\n";
  }
  // The zero-size chunk ends the body.
  return out + "0\r\n\r\n";
}

TEST_F(Creation, ChunkedBodies) {
  const Headers chunked{{"Transfer-Encoding", "chunked"}};
  // Cut inside a two-byte character and inside an escape.
  const std::string split = Chunked({"{\"title\":\"Caf\xC3", "\xA9 \\u00", "f1\",\"location\"", ":\"Sala\"} rest"});
  ExpectReply(Exchange(RequestText("POST", "/events", chunked, split)), 201);
  EXPECT_THAT(StoredTexts(), ElementsAre(Texts{"Caf\xC3\xA9 \xC3\xB1", "", "Sala", ""}));

  Db("TRUNCATE events");
  // Ending before the object closes gives 400, as does an empty chunked body.
  ExpectReply(Exchange(RequestText("POST", "/events", chunked, Chunked({"{\"title\":", "\"a\""}))), 400);
  ExpectReply(Exchange(RequestText("POST", "/events", chunked, Chunked({}))), 400);

  // No length in advance: the limit still holds.
  const std::string big = BodyOfSize(kLimit + 1);
  const Response past = Exchange(
      RequestText("POST", "/events", chunked, Chunked({big.substr(0, kLimit / 2), big.substr(kLimit / 2)})));
  EXPECT_EQ(past.status, 413);
  EXPECT_EQ(past.body, kInvalid);
  EXPECT_EQ(StoredCount(), 0);
}

TEST_F(Creation, DateColumnOfDateType) {
  ResetTable(EventsSchema{.date = "date"});
  // The text goes to a date column and the server converts it. A value the server cannot read
  // fails the insert with 500. {} fails too, since an absent date is sent as empty text, as the
  // decoding table shows.
  const struct {
    const char* body;
    int status;
    const char* stored;  // the column as the server prints it
  } cases[] = {
      {R"({"date":"2024-03-05"})", 201, "2024-03-05"},
      {R"({"date":"03/05/2024"})", 201, "2024-03-05"},  // month first
      {R"({"date":"infinity"})", 201, "infinity"},
      {R"({"date":"2024-13-45"})", 500, nullptr},
      {R"({"date":"mañana"})", 500, nullptr},
      {R"({"date":""})", 500, nullptr},
      {"{}", 500, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Db("TRUNCATE events");
    ExpectReply(Post("/events", c.body), c.status);
    // date::text prints the value as the server formats it.
    const auto rows = Db("SELECT date::text FROM events");
    if (c.stored != nullptr) {
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0].at(0), c.stored);
    } else {
      EXPECT_THAT(rows, IsEmpty());
    }
  }
}

TEST_F(Creation, ByteaColumnGetsTheTextsBytes) {
  ResetTable(EventsSchema{.title = "bytea"});
  // A backslash would start an escape if the text went out as a bytea literal.
  ExpectReply(Post("/events", R"({"title":"a\\x41 \u00f1"})"), 201);
  // The hex is exactly the decoded text's bytes; 5c is the backslash kept as a plain byte, not
  // read as an escape.
  EXPECT_EQ(Db("SELECT encode(title, 'hex') FROM events").at(0).at(0), "615c78343120c3b1");
}

TEST_F(Creation, InsertAfterTheServerEndedTheIdleConnections) {
  // Two inserts held at once, each on a connection of its own, leave two idle connections.
  PgGate gate(EventsCluster(), "tarvelin_db", 1);
  HoldInserts(gate);
  Connection first, second;
  for (Connection* c : {&first, &second}) {
    // Both are sent before any reply is read, so the two inserts are in flight at once and need
    // two connections.
    ASSERT_TRUE(c->Send(RequestText("POST", "/events", {}, R"({"title":"first"})")));
  }
  // Two inserts waiting at the gate means two backends; their pids are printed on failure.
  ASSERT_TRUE(gate.WaitWaiting(2)) << ::testing::PrintToString(ServiceBackends());
  gate.Open();
  ExpectReply(first.ReadResponse(), 201);
  ExpectReply(second.ReadResponse(), 201);
  // Both sound connections came back, and both are kept, since kMaxIdle is 2.
  ASSERT_TRUE(WaitIdleBackends(2)) << ::testing::PrintToString(ServiceBackends());
  Db("DROP TRIGGER held ON events");

  // The server ends both idle backends while the pool still holds them.
  Db("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = '" + app_ + "'");
  ASSERT_TRUE(WaitIdleBackends(0));

  // Both idle connections are dead. With three attempts, the last on a new connection, the insert
  // still goes through once, as the rows and backend count below confirm.
  ExpectReply(Post("/events", R"({"title":"after"})"), 201);
  EXPECT_THAT(StoredTexts(), ElementsAre(Texts{"first", "", "", ""}, Texts{"first", "", "", ""},
                                         Texts{"after", "", "", ""}));
  // Only the newly dialled connection is left; the dead ones were closed, not kept.
  EXPECT_EQ(ServiceBackends().size(), 1u);

  // Once more with a single idle connection.
  Db("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = '" + app_ + "'");
  ASSERT_TRUE(WaitIdleBackends(0));
  // Now one dead idle connection: attempt 2 finds the idle list empty and dials a new one.
  ExpectReply(Post("/events", R"({"title":"again"})"), 201);
  // Two "first" rows, "after" and "again".
  EXPECT_EQ(StoredCount(), 4);
  EXPECT_EQ(Db("SELECT count(*) FROM events WHERE title = 'again'").at(0).at(0), "1");
}

// The HTTP client hangs up while its insert waits at the gate; the insert still completes.
TEST_F(Creation, ClientThatLeavesCancelsNothing) {
  PgGate gate(EventsCluster(), "tarvelin_db", 1);
  HoldInserts(gate);
  {
    Connection http;
    ASSERT_TRUE(http.Send(RequestText("POST", "/events", {}, R"({"title":"left"})")));
    // Gone once the insert is under way on the server.
    ASSERT_TRUE(gate.WaitWaiting(1));
  }
  gate.Open();
  // One idle backend shows the connection went back to the pool after the held insert finished.
  ASSERT_TRUE(WaitIdleBackends(1));
  EXPECT_THAT(StoredTexts(), ElementsAre(Texts{"left", "", "", ""}));
}

TEST_F(Creation, ConcurrentInsertsAreEachStoredOnce) {
  // 8 threads of 20 posts each make 160 posts, each with a title of its own.
  constexpr int kThreads = 8, kEach = 20;
  std::atomic<int> created{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &created] {
      for (int i = 0; i < kEach; ++i) {
        const std::string title = "c-" + std::to_string(t) + "-" + std::to_string(i);
        if (Post("/events", R"({"title":")" + title + R"("})").status == 201) ++created;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(created.load(), kThreads * kEach);
  EXPECT_EQ(StoredCount(), kThreads * kEach);
  // Any title stored more than once shows up here, for example from an insert that ran twice.
  EXPECT_THAT(Db("SELECT title FROM events GROUP BY title HAVING count(*) <> 1"), IsEmpty());
}

}  // namespace
}  // namespace testsupport
