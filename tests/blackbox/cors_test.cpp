// The cross-origin policy as a client sees it, through the real service.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/http_client.h"
#include "support/events_cluster.h"
#include "support/service.h"

namespace testsupport {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The one cross-origin the cases expect to be allowed; the same host on port 3022, over https or
// in capitals is refused.
constexpr const char* kFront = "http://localhost:3021";
constexpr const char* kForeign = "http://evil.example";
// The service's not-found body, expected wherever the policy lets a request reach routing.
constexpr const char* kNotFound = "404 page not found";

// What the reply carries of the policy.
enum class Cors {
  None,       // no cross-origin header at all
  Normal,     // credentials, the echoed origin, "Vary: Origin"
  Preflight,  // the preflight set and the echoed origin
};

// Names are kept in reply order with repeats, so each Vary line counts once.
std::vector<std::string> CrossOriginNames(const Response& r) {
  std::vector<std::string> names;
  for (const auto& h : r.headers) {
    if (h.name.starts_with("Access-Control-") || h.name == "Vary") names.push_back(h.name);
  }
  return names;
}

// origin is the first Origin header the case sent, the value an allowed reply must echo;
// Cors::None ignores it.
void ExpectCors(const Response& r, Cors cors, const std::string& origin) {
  switch (cors) {
    case Cors::None:
      EXPECT_THAT(CrossOriginNames(r), IsEmpty());
      return;
    case Cors::Normal:
      EXPECT_THAT(r.All("Access-Control-Allow-Credentials"), ElementsAre("true"));
      EXPECT_THAT(r.All("Access-Control-Allow-Origin"), ElementsAre(origin));
      EXPECT_THAT(r.All("Vary"), ElementsAre("Origin"));
      // Three names and no more: a plain reply carries none of the preflight headers.
      EXPECT_EQ(CrossOriginNames(r).size(), 3u);
      return;
    case Cors::Preflight:
      EXPECT_THAT(r.All("Access-Control-Allow-Credentials"), ElementsAre("true"));
      EXPECT_THAT(r.All("Access-Control-Allow-Methods"), ElementsAre("GET,POST,PUT,DELETE"));
      EXPECT_THAT(r.All("Access-Control-Allow-Headers"), ElementsAre("Origin,Content-Type"));
      EXPECT_THAT(r.All("Access-Control-Max-Age"), ElementsAre("43200"));
      EXPECT_THAT(r.All("Access-Control-Allow-Origin"), ElementsAre(origin));
      // Vary arrives as three separate header lines, not one comma-separated value.
      EXPECT_THAT(r.All("Vary"), ElementsAre("Origin", "Access-Control-Request-Method",
                                             "Access-Control-Request-Headers"));
      EXPECT_EQ(CrossOriginNames(r).size(), 8u);  // five names, three of them Vary lines
      // A preflight reply has no body and no content headers at all.
      EXPECT_FALSE(r.Has("Content-Type"));
      EXPECT_FALSE(r.Has("Content-Length"));
      EXPECT_EQ(r.raw_body, "");
      return;
  }
}

// Host goes first when given; each value becomes its own Origin line, which the several-origins
// cases rely on.
Headers Origins(std::initializer_list<const char*> values, const char* host = nullptr) {
  Headers h;
  if (host != nullptr) h.push_back({"Host", host});
  for (const char* v : values) h.push_back({"Origin", v});
  return h;
}

Response Send(const std::string& method, const std::string& target, const Headers& headers,
              std::optional<std::string_view> body = std::nullopt) {
  // The second argument is true only for HEAD, whose reply carries no body whatever its headers
  // say.
  return Exchange(RequestText(method, target, headers, body), method == "HEAD");
}

// One service for the suite, its database on `db_port` (a port where nothing listens
// makes every database call fail).
Service* StartService(int db_port) {
  ServiceOptions options;
  // PGPORT picks the database port for the service; release mode is what the suite checks.
  options.env.Set("EVENTS_MODE", "release").Set("PGPORT", std::to_string(db_port));
  // The suite's teardown deletes it; a failed readiness check only records a failure, with the
  // service's stderr attached.
  auto* service = new Service(std::move(options));
  EXPECT_EQ(service->WaitListening(), Service::Readiness::Listening) << service->Stderr();
  return service;
}

class CorsThroughService : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One service for all tests of the suite, so rows stored by one test stay for the next; each
    // test uses titles of its own.
    service_ = StartService(EventsCluster().port());
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }

  static long StoredWithTitle(const std::string& title) {
    // Counted through the test's own SQL access, apart from the service's replies.
    const auto rows = EventsSql("SELECT count(*) FROM events WHERE title = '" + title + "'");
    return std::stol(rows.at(0).at(0).value());
  }

  static Service* service_;
};
Service* CorsThroughService::service_ = nullptr;

struct Case {
  const char* name;
  const char* method;
  const char* target;
  Headers headers;
  int status;
  Cors cors;
  // Checked only when set; preflights and GET redirects leave it unset.
  std::optional<std::string> body = std::nullopt;
};

TEST_F(CorsThroughService, OriginTable) {
  // The table shows the policy's order: a refused origin gets 403 before routing, even on unknown
  // paths and for PUT. An allowed OPTIONS is answered 204 on any path, before routing, and the
  // same fixed lists come back whatever it asks for. The method is matched exactly, so "options"
  // is routed like any method and gets 404 with the plain headers. Absent, empty or own-host
  // origins get the reply of a service with no policy. The trailing-slash redirects come first of
  // all, with no policy headers even for a foreign origin.
  const Case cases[] = {
      // Not cross-origin: the reply of a service without the policy.
      {"no origin", "GET", "/nothing", {}, 404, Cors::None, kNotFound},
      {"no origin, OPTIONS", "OPTIONS", "/events", {}, 404, Cors::None, kNotFound},
      {"empty origin", "GET", "/nothing", Origins({""}), 404, Cors::None, kNotFound},
      {"empty origin, OPTIONS", "OPTIONS", "/events", Origins({""}), 404, Cors::None, kNotFound},
      {"own host over http", "GET", "/nothing", Origins({"http://127.0.0.1:3020"}), 404, Cors::None, kNotFound},
      {"own host over https", "GET", "/nothing", Origins({"https://127.0.0.1:3020"}), 404, Cors::None, kNotFound},
      {"own host is no preflight", "OPTIONS", "/events", Origins({"http://127.0.0.1:3020"}), 404, Cors::None, kNotFound},
      {"own host by name", "OPTIONS", "/events", Origins({"http://localhost:3020"}, "localhost:3020"), 404, Cors::None, kNotFound},
      {"own host, absolute target", "GET", "http://localhost:3020/nothing", Origins({"http://localhost:3020"}), 404, Cors::None, kNotFound},

      // Allowed: preflights on any path, the same lists whatever is asked for.
      {"preflight", "OPTIONS", "/events", Origins({kFront}), 204, Cors::Preflight},
      {"preflight on /", "OPTIONS", "/", Origins({kFront}), 204, Cors::Preflight},
      {"preflight with a final slash", "OPTIONS", "/events/", Origins({kFront}), 204, Cors::Preflight},
      {"preflight on an unknown path", "OPTIONS", "/no/such/path", Origins({kFront}), 204, Cors::Preflight},
      {"preflight asking for more", "OPTIONS", "/events",
       {{"Origin", kFront}, {"Access-Control-Request-Method", "PATCH"}, {"Access-Control-Request-Headers", "x-page"}},
       204, Cors::Preflight},
      {"lower-case options", "options", "/events", Origins({kFront}), 404, Cors::Normal, kNotFound},
      {"PUT has no route", "PUT", "/events", Origins({kFront}), 404, Cors::Normal, kNotFound},
      {"DELETE has no route", "DELETE", "/events", Origins({kFront}), 404, Cors::Normal, kNotFound},
      {"unknown path", "GET", "/nothing", Origins({kFront}), 404, Cors::Normal, kNotFound},
      {"first of several origins", "GET", "/nothing", Origins({kFront, kForeign}), 404, Cors::Normal, kNotFound},
      {"invalid body", "POST", "/events", {{"Origin", kFront}, {"Content-Type", "application/json"}}, 400,
       Cors::Normal, R"({"error":"Datos inválidos"})"},

      // Refused before any handler or not-found reply, with an empty body.
      {"foreign", "GET", "/events", Origins({kForeign}), 403, Cors::None, ""},
      {"foreign preflight", "OPTIONS", "/events", Origins({kForeign}), 403, Cors::None, ""},
      {"foreign on an unknown path", "GET", "/nothing", Origins({kForeign}), 403, Cors::None, ""},
      {"foreign PUT", "PUT", "/events", Origins({kForeign}), 403, Cors::None, ""},
      {"capital host", "GET", "/nothing", Origins({"http://LOCALHOST:3021"}), 403, Cors::None, ""},
      {"capital scheme", "GET", "/nothing", Origins({"HTTP://localhost:3021"}), 403, Cors::None, ""},
      {"trailing slash", "OPTIONS", "/events", Origins({"http://localhost:3021/"}), 403, Cors::None, ""},
      {"another port", "OPTIONS", "/events", Origins({"http://localhost:3022"}), 403, Cors::None, ""},
      {"https", "OPTIONS", "/events", Origins({"https://localhost:3021"}), 403, Cors::None, ""},
      {"null", "OPTIONS", "/events", Origins({"null"}), 403, Cors::None, ""},
      {"127.0.0.1 is another origin", "OPTIONS", "/events", Origins({"http://127.0.0.1:3021"}), 403, Cors::None, ""},
      {"own host with a trailing slash", "GET", "/nothing", Origins({"http://127.0.0.1:3020/"}), 403, Cors::None, ""},
      {"own host in other letter case", "GET", "/nothing", Origins({"http://LocalHost:3020"}, "localhost:3020"), 403, Cors::None, ""},
      {"first of several origins is foreign", "OPTIONS", "/events", Origins({kForeign, kFront}), 403, Cors::None, ""},

      // The trailing-slash redirects never reach the policy.
      {"GET redirect, foreign", "GET", "/events/", Origins({kForeign}), 301, Cors::None},
      {"GET redirect, allowed", "GET", "/events/", Origins({kFront}), 301, Cors::None},
      {"POST redirect, foreign", "POST", "/events/", Origins({kForeign}), 307, Cors::None, ""},
      {"POST redirect, allowed", "POST", "/events/", Origins({kFront}), 307, Cors::None, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Response r = Send(c.method, c.target, c.headers);
    EXPECT_EQ(r.status, c.status);
    // Only the first Origin line is echoed; with none, the expected origin is empty.
    const auto origin = std::find_if(c.headers.begin(), c.headers.end(),
                                     [](const Header& h) { return h.name == "Origin"; });
    ExpectCors(r, c.cors, origin == c.headers.end() ? "" : origin->value);
    // An unset body skips the check: preflights check raw_body in ExpectCors instead.
    if (c.body) {
      EXPECT_EQ(r.body, *c.body);
    }
    // A refusal announces a zero length and no type.
    if (c.status == 403) {
      EXPECT_EQ(r.Value("Content-Length"), "0");
      EXPECT_FALSE(r.Has("Content-Type"));
    }
    // Both redirects point to the path without its final slash: 301 for GET, 307 for POST.
    if (c.status == 301 || c.status == 307) {
      EXPECT_EQ(r.Value("Location"), "/events");
    }
  }
}

// For HEAD the refusal carries no Content-Length, unlike the GET refusal with its explicit 0.
TEST_F(CorsThroughService, RefusedHeadHasNoLength) {
  const Response r = Send("HEAD", "/events", Origins({kForeign}));
  EXPECT_EQ(r.status, 403);
  EXPECT_FALSE(r.Has("Content-Length"));
  EXPECT_FALSE(r.Has("Content-Type"));
  EXPECT_THAT(CrossOriginNames(r), IsEmpty());
}

// Requests the policy answers itself are still logged, with the status it gave rather than a
// not-found one.
TEST_F(CorsThroughService, RequestLogShowsTheStatusThePolicyGave) {
  Send("OPTIONS", "/logged-preflight", Origins({kFront}));
  Send("GET", "/logged-refusal", Origins({kForeign}));
  // Send waits for each reply, so the preflight was answered before the refusal went out; only the
  // later line is waited for.
  EXPECT_TRUE(service_->WaitForText(Stream::Stdout, "\"/logged-refusal\""));
  std::string preflight, refusal;
  // Keeps the last matching line for each path.
  for (const auto& line : service_->Lines(Stream::Stdout)) {
    if (line.find("\"/logged-preflight\"") != std::string::npos) preflight = line;
    if (line.find("\"/logged-refusal\"") != std::string::npos) refusal = line;
  }
  EXPECT_THAT(preflight, ::testing::HasSubstr("| 204 |"));
  EXPECT_THAT(refusal, ::testing::HasSubstr("| 403 |"));
}

const Headers kJsonFromFront{{"Origin", kFront}, {"Content-Type", "application/json"}};

TEST_F(CorsThroughService, RoutesRepliesToTheFrontEndCarryTheThreeHeaders) {
  // Created first, so the listing below has at least this row to show.
  const Response created =
      Send("POST", "/events", kJsonFromFront, R"({"title":"Feria","location":"Centro"})");
  EXPECT_EQ(created.status, 201);
  EXPECT_EQ(created.body, R"({"message":"Evento creado correctamente"})");
  ExpectCors(created, Cors::Normal, kFront);

  // The query string is sent as is; the check needs only the row titled Feria among those listed.
  const Response listed = Send("GET", "/events?page=1", Origins({kFront}));
  EXPECT_EQ(listed.status, 200);
  EXPECT_THAT(listed.body, ::testing::HasSubstr(R"("title":"Feria")"));
  ExpectCors(listed, Cors::Normal, kFront);
}

TEST_F(CorsThroughService, RefusedPostStoresNothing) {
  // Three refused origins: a foreign host, the front end's host written as an IP, which is another
  // origin, and the literal null.
  for (const char* origin : {kForeign, "http://127.0.0.1:3021", "null"}) {
    SCOPED_TRACE(origin);
    const Response r = Send("POST", "/events", {{"Origin", origin}, {"Content-Type", "application/json"}},
                            R"({"title":"Intruso"})");
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, "");
  }
  // Counted in the database: none of the three bodies reached an insert.
  EXPECT_EQ(StoredWithTitle("Intruso"), 0);
}

TEST_F(CorsThroughService, OwnOriginIsServedWithoutCrossOriginHeaders) {
  // The service's own address as Origin counts as same-origin: served and stored with no
  // cross-origin header.
  const Response r = Send("POST", "/events",
                          {{"Origin", "http://127.0.0.1:3020"}, {"Content-Type", "application/json"}},
                          R"({"title":"Propio"})");
  EXPECT_EQ(r.status, 201);
  ExpectCors(r, Cors::None, "");
  EXPECT_EQ(StoredWithTitle("Propio"), 1);
}

// The handlers' failure replies keep the headers the policy had added.
class CorsWithoutDatabase : public ::testing::Test {
 protected:
  // Port 1 is the port where nothing listens, so both handlers reach their failure replies.
  static void SetUpTestSuite() { service_ = StartService(1); }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  static Service* service_;
};
Service* CorsWithoutDatabase::service_ = nullptr;

TEST_F(CorsWithoutDatabase, FailedListingAndCreationCarryTheThreeHeaders) {
  const Response listed = Send("GET", "/events", Origins({kFront}));
  // The handler's own 500 body, still with the three headers the policy added before the handler
  // ran.
  EXPECT_EQ(listed.status, 500);
  EXPECT_EQ(listed.body, R"({"error":"Error al obtener eventos"})");
  ExpectCors(listed, Cors::Normal, kFront);

  const Response created = Send("POST", "/events", kJsonFromFront, R"({"title":"x"})");
  EXPECT_EQ(created.status, 500);
  EXPECT_EQ(created.body, R"({"error":"No se pudo crear el evento"})");
  ExpectCors(created, Cors::Normal, kFront);
}

}  // namespace
}  // namespace testsupport
