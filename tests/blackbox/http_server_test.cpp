// The real binary's HTTP behaviour that needs no database: the replies the server makes
// itself, the not-found reply, and the trailing-slash redirects. One service, in debug mode,
// serves the whole suite; each test checks the request-log lines its own requests produced.
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/http_client.h"
#include "support/service.h"

namespace testsupport {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Request-log lines are the stdout lines that start with this prefix; the debug notices begin
// "[EVENTS-debug] ", which differs at the eighth character, so LogLines never counts them.
constexpr std::string_view kLogPrefix = "[EVENTS] ";
// Sent as the Origin header to show that a foreign origin changes neither the server's own replies
// nor the redirects: no Access-Control headers and no refusal.
const std::string kForeignOrigin = "http://evil.example";

// Fixture shared by every test below: one Service for the whole suite, plus a per-test snapshot of
// the request log so each test can see only the lines its own requests produced.
class HttpServer : public ::testing::Test {
 protected:
  // Runs once before the first test; a failed start stops here with the service's stderr in the
  // message, and each test's SetUp then checks Running again.
  static void SetUpTestSuite() {
    service_ = new Service();
    ASSERT_EQ(service_->WaitListening(), Service::Readiness::Listening) << service_->Stderr();
  }
  // The pointer is reset after deletion so a later SetUp fails on ASSERT_NE instead of using freed
  // memory.
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(service_, nullptr);
    ASSERT_TRUE(service_->Running()) << service_->Stderr();
    // Baseline for NewLogLines: lines logged before this point, including those of earlier tests,
    // are never reported to this test.
    log_lines_ = LogLines();
  }
  // Checked after every test so that a request which kills the service fails the test that sent
  // it, not the next one.
  void TearDown() override { EXPECT_TRUE(service_->Running()) << service_->Stderr(); }

  // Rescans the whole stdout each call and keeps only lines with kLogPrefix, in the order the
  // service wrote them.
  static std::vector<std::string> LogLines() {
    std::vector<std::string> out;
    for (auto& line : service_->Lines(Stream::Stdout)) {
      if (line.starts_with(kLogPrefix)) out.push_back(line);
    }
    return out;
  }

  // The request-log lines written since the test began, after a marker request has gone
  // through (lines are written in order, so every earlier request's line is there by then).
  std::vector<std::string> NewLogLines() {
    // markers_ is static and never reset, so each call across the suite gets a new path, e.g.
    // "/log-marker-1", then "/log-marker-2".
    const std::string marker = "/log-marker-" + std::to_string(++markers_);
    // The marker has no route; once its reply has arrived, its log line follows every earlier
    // request's line.
    Get(marker);
    const int total = CountOf(service_->Stdout(), marker);
    // The marker must appear exactly once in stdout; a second hit would mean the path was reused.
    EXPECT_EQ(total, 1);
    std::vector<std::string> all = LogLines();
    std::vector<std::string> fresh(all.begin() + static_cast<long>(std::min(all.size(), log_lines_.size())), all.end());
    // Never empty when the marker was logged, since its own line is new.
    EXPECT_FALSE(fresh.empty());
    // Removes the marker's line only when it is last; the returned lines are just the test's own
    // requests.
    if (!fresh.empty() && fresh.back().find(marker) != std::string::npos) fresh.pop_back();
    // Moving the baseline past the marker lets a second call in the same test report only newer
    // lines.
    log_lines_ = all;
    return fresh;
  }

  // Owned by the suite: created in SetUpTestSuite, deleted in TearDownTestSuite.
  static Service* service_;
  std::vector<std::string> log_lines_;
  // Counter behind the unique marker paths; shared by all tests and parameter instances.
  static int markers_;
};

// Static members need one out-of-class definition; both start empty before the suite runs.
Service* HttpServer::service_ = nullptr;
int HttpServer::markers_ = 0;

// ---- The server's own replies -------------------------------------------------------

const std::string kHeaders = "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";

// One raw request and the full reply the server is expected to write before closing; name becomes
// the test-name suffix.
struct DirectCase {
  const char* name;
  std::string request;
  std::string reply;  // every byte until the service closes the connection
};

// Parameterised form of the fixture; each DirectCase runs as its own test against the same shared
// service.
class DirectReply : public HttpServer, public ::testing::WithParamInterface<DirectCase> {};

// Compares the whole reply byte for byte, then checks these refusals never reach the request log.
TEST_P(DirectReply, ExactBytesThenCloseWithoutLogLine) {
  Connection conn;
  conn.Send(GetParam().request);
  EXPECT_EQ(conn.ReadUntilClose(), GetParam().reply);
  EXPECT_THAT(NewLogLines(), IsEmpty());
}

// Generic refusal whose status line has no reason detail, shared by the malformed-request cases
// below.
const std::string k400 = "HTTP/1.1 400 Bad Request" + kHeaders + "400 Bad Request";

INSTANTIATE_TEST_SUITE_P(
    Cases, DirectReply,
    ::testing::Values(
        DirectCase{"MissingHost", "GET /events HTTP/1.1\r\n\r\n",
                   "HTTP/1.1 400 Bad Request: missing required Host header" + kHeaders +
                       "400 Bad Request: missing required Host header"},
        DirectCase{"MalformedHost", "GET /events HTTP/1.1\r\nHost: a b\r\n\r\n",
                   "HTTP/1.1 400 Bad Request: malformed Host header" + kHeaders +
                       "400 Bad Request: malformed Host header"},
        DirectCase{"Http2", "GET /events HTTP/2.0\r\nHost: localhost\r\n\r\n",
                   "HTTP/1.1 505 HTTP Version Not Supported: unsupported protocol version" + kHeaders +
                       "505 HTTP Version Not Supported: unsupported protocol version"},
        DirectCase{"PrefaceLineWithHeaders", "PRI * HTTP/2.0\r\nHost: localhost\r\n\r\n",
                   "HTTP/1.1 505 HTTP Version Not Supported: unsupported protocol version" + kHeaders +
                       "505 HTTP Version Not Supported: unsupported protocol version"},
        DirectCase{"UnsupportedCoding",
                   "POST /events HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: gzip\r\n\r\n",
                   "HTTP/1.1 501 Not Implemented" + kHeaders + "Unsupported transfer encoding"},
        DirectCase{"MisspeltProtocol", "GET /events HTXP/1.1\r\nHost: localhost\r\n\r\n", k400},
        DirectCase{"HeaderWithoutColon", "GET /events HTTP/1.1\r\nHost: localhost\r\nBroken\r\n\r\n", k400},
        DirectCase{"ControlByteInValue", "GET /events HTTP/1.1\r\nHost: localhost\r\nX: a\x01z\r\n\r\n", k400},
        DirectCase{"BadEscapeInPath", "GET /ev%zznts HTTP/1.1\r\nHost: localhost\r\n\r\n", k400},
        DirectCase{"SignedLength", "POST /events HTTP/1.1\r\nHost: localhost\r\nContent-Length: +2\r\n\r\n{}", k400},
        DirectCase{"DifferentLengths",
                   "POST /events HTTP/1.1\r\nHost: localhost\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}",
                   k400},
        DirectCase{"TwoHosts", "GET /events HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", k400},
        // Whatever follows a refused head is never read as a request.
        DirectCase{"PipelinedAfterRefusal", "GET /events HTXP/1.1\r\nHost: a\r\n\r\nGET /nothing HTTP/1.1\r\nHost: a\r\n\r\n",
                   k400}),
    [](const auto& info) { return std::string(info.param.name); });

// The 1,052,700-byte padding value pushes the head past the server's limit; the reply is the fixed
// 431 text, then close, with no log line.
TEST_F(HttpServer, HeadOverTheLimitGets431) {
  Connection conn;
  const std::string head =
      "GET /events HTTP/1.1\r\nHost: localhost\r\nX-Pad: " + std::string(1'052'700, 'p') + "\r\n\r\n";
  conn.Send(head);
  EXPECT_EQ(conn.ReadUntilClose(), "HTTP/1.1 431 Request Header Fields Too Large" + kHeaders +
                                       "431 Request Header Fields Too Large");
  EXPECT_THAT(NewLogLines(), IsEmpty());
}

// A 70,000-byte header value stays under the limit, so the request is routed normally and gets the
// ordinary not-found reply.
TEST_F(HttpServer, LongHeaderValueIsServed) {
  const Response r = Get("/nothing", {{"X-Big", std::string(70'000, 'v')}});
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "404 page not found");
}

// An Expect value the server does not know is refused with 417, an empty body and a close, before
// any routing or logging.
TEST_F(HttpServer, UnknownExpectationGets417) {
  Connection conn;
  conn.Send("GET /nothing HTTP/1.1\r\nHost: localhost\r\nExpect: 200-ok\r\n\r\n");
  const Response r = conn.ReadResponse();
  EXPECT_EQ(r.status_line, "HTTP/1.1 417 Expectation Failed");
  EXPECT_EQ(r.Value("Connection"), "close");
  EXPECT_EQ(r.Value("Content-Length"), "0");
  EXPECT_TRUE(r.Has("Date"));
  EXPECT_EQ(r.body, "");
  EXPECT_TRUE(conn.WaitClosed());
  EXPECT_THAT(NewLogLines(), IsEmpty());
}

// The server answers OPTIONS * itself with an empty 200 and no cross-origin headers despite the
// foreign Origin; only the follow-up GET is logged, so exactly one line.
TEST_F(HttpServer, OptionsAsteriskIsAnsweredByTheServer) {
  Connection conn;
  conn.Send("OPTIONS * HTTP/1.1\r\nHost: localhost\r\nOrigin: " + kForeignOrigin + "\r\n\r\n");
  const Response r = conn.ReadResponse();
  EXPECT_EQ(r.status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(r.Value("Content-Length"), "0");
  EXPECT_EQ(r.body, "");
  // Each header name is checked, so any Access-Control header fails the test.
  for (const auto& h : r.headers) EXPECT_THAT(h.name, ::testing::Not(::testing::StartsWith("Access-Control")));
  // The connection stays usable.
  conn.Send(RequestText("GET", "/nothing"));
  EXPECT_EQ(conn.ReadResponse().status, 404);
  const auto lines = NewLogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("/nothing"));
}

// A preface line with no Host is answered as not found and closed (with a Host it gets 505 above);
// both requests are logged, giving two lines.
TEST_F(HttpServer, PrefaceLineGetsTheNotFoundReplyAndTheClose) {
  // The second request adds the rest of the preface after the blank line; the reply must be the
  // same.
  for (const std::string request : {"PRI * HTTP/2.0\r\n\r\n", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"}) {
    Connection conn;
    conn.Send(request);
    const Response r = conn.ReadResponse();
    EXPECT_EQ(r.status_line, "HTTP/1.1 404 Not Found");
    EXPECT_EQ(r.Value("Content-Type"), "text/plain");
    EXPECT_EQ(r.body, "404 page not found");
    EXPECT_EQ(r.Value("Connection"), "close");
    EXPECT_TRUE(conn.WaitClosed());
  }
  const auto lines = NewLogLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], HasSubstr("404"));
  EXPECT_THAT(lines[0], HasSubstr("PRI"));
}

// Holds for an ordinary routed reply: a Date header and no Server header.
TEST_F(HttpServer, RepliesCarryDateAndNoServerName) {
  const Response r = Get("/nothing");
  EXPECT_TRUE(r.Has("Date"));
  EXPECT_FALSE(r.Has("Server"));
}

// ---- Body framing a proxy may read otherwise ----------------------------------------

struct InDoubtCase {
  const char* name;
  std::string request;     // a POST to a path without a route, its body included
  // Empty where the reply has no Connection header, as for HTTP/1.1; "keep-alive" where an
  // HTTP/1.0 request asked for it.
  std::string connection;  // the reply's Connection header, as for any such request
  // True when the body framing is ambiguous: the server replies, then reads no further bytes from
  // the connection.
  bool closes;             // nothing after the request is read
};

class FramingInDoubt : public HttpServer, public ::testing::WithParamInterface<InDoubtCase> {};

// The GET /after is sent in the same write as the doubtful request, so it is already waiting when
// the server decides whether to keep reading.
TEST_P(FramingInDoubt, AnsweredAsUsualThenNothingMoreIsRead) {
  const auto& c = GetParam();
  Connection conn;
  conn.Send(c.request + RequestText("GET", "/after"));
  const Response r = conn.ReadResponse();
  EXPECT_EQ(r.status_line, "HTTP/1.1 404 Not Found");
  EXPECT_EQ(r.body, "404 page not found");
  EXPECT_EQ(r.Value("Connection"), c.connection);
  // Closing cases must leave nothing unread in the client buffer: /after got no reply.
  if (c.closes) {
    EXPECT_TRUE(conn.WaitClosed());
    EXPECT_EQ(conn.Buffered(), "");
  } else {
    EXPECT_EQ(conn.ReadResponse().status, 404);
  }
  const auto lines = NewLogLines();
  // One log line when /after was never read, two when it was answered; the first is always the
  // POST to /nothing.
  ASSERT_EQ(lines.size(), c.closes ? 1u : 2u);
  EXPECT_THAT(lines[0], HasSubstr("/nothing"));
}

// Content-Length together with chunked in either order, or chunked on HTTP/1.0, close after the
// reply; a lone chunked body on 1.1 or a lone length on 1.0 keep the connection.
INSTANTIATE_TEST_SUITE_P(
    Cases, FramingInDoubt,
    ::testing::Values(
        InDoubtCase{"LengthAndChunked",
                    "POST /nothing HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n"
                    "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
                    "", true},
        InDoubtCase{"ChunkedAndLength",
                    "POST /nothing HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n"
                    "Content-Length: 3\r\n\r\n1\r\nx\r\n0\r\n\r\n",
                    "", true},
        // On HTTP/1.0 the coding is ignored: a proxy that honours it sees the next request
        // as part of this body.
        InDoubtCase{"ChunkedOn10",
                    "POST /nothing HTTP/1.0\r\nConnection: keep-alive\r\n"
                    "Transfer-Encoding: chunked\r\n\r\n",
                    "keep-alive", true},
        InDoubtCase{"ChunkedAndLengthOn10",
                    "POST /nothing HTTP/1.0\r\nConnection: keep-alive\r\n"
                    "Transfer-Encoding: chunked\r\nContent-Length: 2\r\n\r\nhi",
                    "keep-alive", true},
        InDoubtCase{"OnlyChunked",
                    "POST /nothing HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"
                    "1\r\nx\r\n0\r\n\r\n",
                    "", false},
        InDoubtCase{"OnlyLengthOn10",
                    "POST /nothing HTTP/1.0\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nhi",
                    "keep-alive", false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The not-found reply ------------------------------------------------------------

struct NotFoundCase {
  const char* name;
  std::string method;
  std::string target;
};

class NotFound : public HttpServer, public ::testing::WithParamInterface<NotFoundCase> {};

// Content-Length 18 is the byte count of "404 page not found". No Allow and no Location: an
// unknown method is not a 405, and these paths are not redirected.
TEST_P(NotFound, PlainTextReplyAndOneLogLine) {
  const auto& c = GetParam();
  const Response r = Exchange(RequestText(c.method, c.target));
  EXPECT_EQ(r.status_line, "HTTP/1.1 404 Not Found");
  EXPECT_EQ(r.Value("Content-Type"), "text/plain");
  EXPECT_EQ(r.Value("Content-Length"), "18");
  EXPECT_EQ(r.body, "404 page not found");
  EXPECT_FALSE(r.Has("Allow"));
  EXPECT_FALSE(r.Has("Location"));
  const auto lines = NewLogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr(" 404 "));
  EXPECT_THAT(lines[0], HasSubstr(c.method));
}

// Paths and methods are matched exactly: case changes, extra or doubled slashes, dot segments, the
// root, lower-case method names and methods other than GET and POST all reach not-found, with or
// without a final slash.
INSTANTIATE_TEST_SUITE_P(
    Cases, NotFound,
    ::testing::Values(
        NotFoundCase{"UpperCasePath", "GET", "/EVENTS"},
        NotFoundCase{"LeadingDoubleSlash", "GET", "//events"},
        NotFoundCase{"TwoFinalSlashes", "GET", "/events//"},
        NotFoundCase{"DotSegment", "GET", "/./events"},
        NotFoundCase{"EscapedFinalSlashTwice", "GET", "/events/%2F"},
        NotFoundCase{"Root", "GET", "/"},
        NotFoundCase{"RootWithQuery", "GET", "/?a=1"},
        NotFoundCase{"LowerCaseGet", "get", "/events"},
        NotFoundCase{"LowerCasePost", "post", "/events"},
        NotFoundCase{"LowerCaseGetWithSlash", "get", "/events/"},
        NotFoundCase{"Put", "PUT", "/events"},
        NotFoundCase{"Delete", "DELETE", "/events"},
        NotFoundCase{"Patch", "PATCH", "/events"},
        NotFoundCase{"OptionsWithoutOrigin", "OPTIONS", "/events"},
        NotFoundCase{"PutWithSlash", "PUT", "/events/"},
        NotFoundCase{"OptionsWithSlash", "OPTIONS", "/events/"},
        NotFoundCase{"CustomMethod", "FROB", "/events"}),
    [](const auto& info) { return std::string(info.param.name); });

// HEAD is not routed like GET: for both targets it gets the not-found headers, Content-Length 18
// included, but no body. Two requests per target make four log lines.
TEST_F(HttpServer, HeadGetsTheNotFoundHeadersWithoutTheBody) {
  for (const std::string target : {"/events", "/events/"}) {
    Connection conn;
    // The GET behind it would be garbled by any body byte of the HEAD reply.
    conn.Send(RequestText("HEAD", target) + RequestText("GET", "/nothing"));
    // head_request tells the reader to take no body despite Content-Length, so the next read
    // starts at the GET's reply.
    const Response head = conn.ReadResponse(/*head_request=*/true);
    EXPECT_EQ(head.status_line, "HTTP/1.1 404 Not Found") << target;
    EXPECT_EQ(head.Value("Content-Type"), "text/plain");
    EXPECT_EQ(head.Value("Content-Length"), "18");
    EXPECT_FALSE(head.Has("Location"));
    const Response next = conn.ReadResponse();
    EXPECT_EQ(next.status, 404);
    EXPECT_EQ(next.body, "404 page not found");
  }
  EXPECT_EQ(NewLogLines().size(), 4u);
}

// HTTP/1.1 and 1.2 keep the connection with no Connection header, and both get an HTTP/1.1 status
// line; HTTP/1.0 stays open only with keep-alive, which is echoed, and closes after the reply
// otherwise.
TEST_F(HttpServer, KeepAliveOnBothVersions) {
  Connection conn;
  conn.Send(RequestText("GET", "/a", {}, std::nullopt, "HTTP/1.1") +
            RequestText("GET", "/b", {}, std::nullopt, "HTTP/1.2"));
  EXPECT_EQ(conn.ReadResponse().status, 404);
  const Response second = conn.ReadResponse();
  EXPECT_EQ(second.status_line, "HTTP/1.1 404 Not Found");
  EXPECT_FALSE(second.Has("Connection"));

  conn.Send(RequestText("GET", "/c", {{"Connection", "keep-alive"}}, std::nullopt, "HTTP/1.0"));
  const Response kept = conn.ReadResponse();
  EXPECT_EQ(kept.Value("Connection"), "keep-alive");
  conn.Send(RequestText("GET", "/d", {}, std::nullopt, "HTTP/1.0"));
  EXPECT_EQ(conn.ReadResponse().body, "404 page not found");
  EXPECT_TRUE(conn.WaitClosed());
}

// ---- Trailing-slash redirects -------------------------------------------------------

TEST_F(HttpServer, GetWithFinalSlashIsMovedPermanently) {
  const std::string notices_before = std::to_string(CountOf(service_->Stdout(), "redirecting request"));
  const Response r = Get("/events/", {{"Origin", kForeignOrigin}});
  EXPECT_EQ(r.status_line, "HTTP/1.1 301 Moved Permanently");
  EXPECT_EQ(r.Value("Location"), "/events");
  EXPECT_EQ(r.Value("Content-Type"), "text/html; charset=utf-8");
  // 42 is the byte count of the anchor body below, its two final newlines included.
  EXPECT_EQ(r.Value("Content-Length"), "42");
  EXPECT_EQ(r.body, "<a href=\"/events\">Moved Permanently</a>.\n\n");
  std::vector<std::string> names;
  for (const auto& h : r.headers) names.push_back(h.name);
  // No cross-origin header and no 403, even for a foreign origin.
  EXPECT_THAT(names, UnorderedElementsAre("Location", "Content-Type", "Date", "Content-Length"));
  // Redirects are not request-logged; the service writes a debug notice instead, awaited below.
  EXPECT_THAT(NewLogLines(), IsEmpty());
  EXPECT_TRUE(service_->WaitForText(Stream::Stdout,
                                    "[EVENTS-debug] redirecting request 301: /events --> /events\n"));
}

// POST gets 307 instead of 301, with an empty body and no Content-Type; only Location, Date and
// Content-Length are sent.
TEST_F(HttpServer, PostWithFinalSlashIsRedirectedTemporarily) {
  const Response r = Post("/events/", R"({"title":"x"})", {{"Origin", kForeignOrigin}});
  EXPECT_EQ(r.status_line, "HTTP/1.1 307 Temporary Redirect");
  EXPECT_EQ(r.Value("Location"), "/events");
  EXPECT_EQ(r.Value("Content-Length"), "0");
  EXPECT_FALSE(r.Has("Content-Type"));
  EXPECT_EQ(r.body, "");
  std::vector<std::string> names;
  for (const auto& h : r.headers) names.push_back(h.name);
  EXPECT_THAT(names, UnorderedElementsAre("Location", "Date", "Content-Length"));
  EXPECT_THAT(NewLogLines(), IsEmpty());
  EXPECT_TRUE(service_->WaitForText(Stream::Stdout,
                                    "[EVENTS-debug] redirecting request 307: /events --> /events\n"));
}

// One redirect check: the request to send, with extra headers, and the expected status and
// Location.
struct RedirectCase {
  const char* name;
  std::string method;
  std::string target;
  Headers headers;
  int status;
  std::string location;
};

class Redirect : public HttpServer, public ::testing::WithParamInterface<RedirectCase> {};

// Only status and Location are compared; each case also checks that no request-log line was
// written.
TEST_P(Redirect, Location) {
  const auto& c = GetParam();
  const Response r = Exchange(RequestText(c.method, c.target, c.headers));
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.Value("Location"), c.location);
  EXPECT_THAT(NewLogLines(), IsEmpty());
}

// The query is kept as sent; %2F decodes to a trailing slash; X-Forwarded-Prefix is prepended
// after dropping dots and blanks, so "/a.p i" becomes "/api"; non-ASCII query bytes are escaped
// with lower-case hex.
INSTANTIATE_TEST_SUITE_P(
    Cases, Redirect,
    ::testing::Values(
        RedirectCase{"QueryKept", "GET", "/events/?a=1", {}, 301, "/events?a=1"},
        RedirectCase{"QueryKeptOnPost", "POST", "/events/?a=1&b=2", {{"Content-Length", "0"}}, 307, "/events?a=1&b=2"},
        RedirectCase{"EscapedSlashDecodesToTheRoute", "GET", "/events%2F", {}, 301, "/events"},
        RedirectCase{"ForwardedPrefix", "GET", "/events/", {{"X-Forwarded-Prefix", "/api"}}, 301, "/api/events"},
        RedirectCase{"ForwardedPrefixAndQuery", "GET", "/events/?a=1", {{"X-Forwarded-Prefix", "/api"}}, 301, "/api/events?a=1"},
        RedirectCase{"ForwardedPrefixLosesDotsAndBlanks", "GET", "/events/", {{"X-Forwarded-Prefix", "/a.p i"}}, 301, "/api/events"},
        RedirectCase{"ForwardedPrefixEmpty", "GET", "/events/", {{"X-Forwarded-Prefix", ""}}, 301, "/events"},
        RedirectCase{"NonAsciiQueryEscaped", "GET", "/events/?q=caf\xc3\xa9", {}, 301, "/events?q=caf%c3%a9"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace testsupport
