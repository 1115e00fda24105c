// The recovery middleware through the real binary. PGHOSTADDR present, even empty, makes
// the database client throw out of the handler on every new connection: the reply is an
// empty 500, the report on standard error tells the failure and where it was thrown, and
// the connection and the process go on serving.
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/http_client.h"
#include "support/events_cluster.h"
#include "support/service.h"

namespace testsupport {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr const char* kFront = "http://localhost:3021";
constexpr const char* kFailure = "setting PGHOSTADDR not supported";
constexpr const char* kReportStart = "\n\n\x1b[31m";
constexpr const char* kReset = "\x1b[0m";
// Local time ahead of UTC by five and a half hours, needing no zone files.
constexpr const char* kZone = "XST-05:30";
constexpr long kZoneOffset = 5 * 3600 + 30 * 60;

// Seconds between a stamp, read as local time in kZone with `format`, and now.
// kStampSkewLimit is far below any zone error (a quarter of an hour at least), and far above
// the time a report can take to be written and read on a busy machine.
constexpr long kStampSkewLimit = 300;
long StampSkew(const std::string& stamp, const char* format) {
  std::tm t{};
  if (::strptime(stamp.c_str(), format, &t) == nullptr) return 1'000'000;
  return std::labs(static_cast<long>(::timegm(&t)) - kZoneOffset - static_cast<long>(std::time(nullptr)));
}

// One report, taken apart; `error` tells what did not fit.
struct Report {
  std::string stamp;     // of the line logger
  std::string title;     // the tag, its dashed time and the words, up to the colon
  std::optional<std::string> head;
  std::string failure;
  std::vector<std::string> stack;  // its lines
  std::string error;
};

// Splits standard error into reports. Each begins with two line feeds and red, and ends
// with the reset code and a line feed.
std::vector<std::string> ReportTexts(const std::string& err) {
  std::vector<std::string> out;
  for (std::size_t at = err.find(kReportStart); at != std::string::npos;) {
    const std::size_t next = err.find(kReportStart, at + 1);
    out.push_back(err.substr(at, next == std::string::npos ? std::string::npos : next - at));
    at = next;
  }
  return out;
}

Report ParseReport(const std::string& text, bool with_head) {
  Report r;
  static const std::regex kFirst(
      R"(\n\n\x1b\[31m(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d) ([^\n]*\d{4}/\d\d/\d\d - \d\d:\d\d:\d\d[^\n]*):\n)");
  std::smatch m;
  if (!std::regex_search(text, m, kFirst, std::regex_constants::match_continuous)) {
    r.error = "no first line";
    return r;
  }
  r.stamp = m[1];
  r.title = m[2];
  std::string rest = m.suffix();
  if (with_head) {
    const auto end = rest.find("\r\n\r\n");
    if (end == std::string::npos) {
      r.error = "no request head";
      return r;
    }
    r.head = rest.substr(0, end + 4);
    rest.erase(0, end + 4);
    if (!rest.starts_with("\n")) {
      r.error = "no line feed after the head";
      return r;
    }
    rest.erase(0, 1);
  }
  const auto failure_end = rest.find('\n');
  r.failure = rest.substr(0, failure_end);
  rest.erase(0, failure_end == std::string::npos ? rest.size() : failure_end + 1);
  const std::string tail = std::string(kReset) + "\n";
  if (!rest.ends_with(tail)) {
    r.error = "does not end with the reset code and a line feed";
    return r;
  }
  rest.erase(rest.size() - tail.size());
  for (std::size_t start = 0; start < rest.size();) {
    const auto nl = rest.find('\n', start);
    r.stack.push_back(rest.substr(start, nl - start));
    start = nl == std::string::npos ? rest.size() : nl + 1;
  }
  return r;
}

// The call stack: a frame line, "file:line (0xPC)", each optionally followed by a tab, the
// function and its source line. The first frame is the throw site, in the database client.
void ExpectStack(const std::vector<std::string>& stack) {
  static const std::regex kFrame(R"((.+):(\d+) \(0x[0-9a-f]+\))");
  static const std::regex kSource(R"(\t.+: .*)");
  ASSERT_FALSE(stack.empty());
  int frames = 0;
  for (std::size_t i = 0; i < stack.size(); ++i) {
    if (std::regex_match(stack[i], kFrame)) {
      ++frames;
      continue;
    }
    EXPECT_TRUE(i > 0 && std::regex_match(stack[i], kSource) && std::regex_match(stack[i - 1], kFrame))
        << "line " << i << " of the stack: " << stack[i];
  }
  EXPECT_GT(frames, 2);
  std::smatch first;
  ASSERT_TRUE(std::regex_match(stack[0], first, kFrame)) << stack[0];
  EXPECT_THAT(first[1].str(), HasSubstr("/pg/")) << "the stack does not start in the database client";
  ASSERT_GT(stack.size(), 1u);
  EXPECT_THAT(stack[1], HasSubstr("throw")) << "the first frame is not the throw site:\n"
                                            << ::testing::PrintToString(stack);
}

// ---- The suite ----------------------------------------------------------------------

class Recovery : public ::testing::Test {
 protected:
  // A running database that the service could reach, were it not for PGHOSTADDR.
  static std::unique_ptr<Service> Start(const char* mode) {
    ServiceOptions options;
    options.env.Set("EVENTS_MODE", mode)
        .Set("TZ", kZone)
        .Set("PGPORT", std::to_string(EventsCluster().port()))
        .Set("PGHOSTADDR", "");
    auto service = std::make_unique<Service>(std::move(options));
    EXPECT_EQ(service->WaitListening(), Service::Readiness::Listening) << service->Stderr();
    return service;
  }

};

std::vector<std::string> CrossOriginNames(const Response& r) {
  std::vector<std::string> names;
  for (const auto& h : r.headers) {
    if (h.name.starts_with("Access-Control-") || h.name == "Vary") names.push_back(h.name);
  }
  return names;
}

struct ReplyCase {
  const char* name;
  std::string method;
  std::string target;
  Headers headers;
  std::optional<std::string> body;
  int status;
  bool reported;  // whether the request reaches the database
};

const std::string kJson = R"({"title":"Recuperado"})";

// All on one keep-alive connection: after each failure the connection serves the next.
TEST_F(Recovery, FailureIsAnEmpty500AndTheConnectionGoesOn) {
  auto service = Start("debug");
  const ReplyCase cases[] = {
      {"listing", "GET", "/events?r=1", {}, std::nullopt, 500, true},
      {"creation", "POST", "/events?r=2", {{"Content-Type", "application/json"}}, kJson, 500, true},
      {"listing from the front end", "GET", "/events?r=3", {{"Origin", kFront}}, std::nullopt, 500, true},
      {"creation from the front end", "POST", "/events?r=4", {{"Origin", kFront}}, kJson, 500, true},
      {"undecodable body: no database call", "POST", "/events?r=5", {}, "nope", 400, false},
      {"not found", "GET", "/r-6", {}, std::nullopt, 404, false},
      {"listing again", "GET", "/events?r=7", {}, std::nullopt, 500, true},
  };
  Connection conn;
  int reports = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(conn.Send(RequestText(c.method, c.target, c.headers, c.body)));
    const Response r = conn.ReadResponse();
    EXPECT_EQ(r.status, c.status);
    EXPECT_FALSE(conn.PeerClosed());
    if (c.status == 500) {
      EXPECT_EQ(r.framing, Framing::ContentLength);
      EXPECT_EQ(r.Value("Content-Length"), "0");
      EXPECT_FALSE(r.Has("Content-Type"));
      EXPECT_EQ(r.raw_body, "");
      const bool cross_origin = std::any_of(c.headers.begin(), c.headers.end(),
                                            [](const Header& h) { return h.name == "Origin"; });
      if (!cross_origin) {
        EXPECT_THAT(CrossOriginNames(r), IsEmpty());
      } else {
        // Set before the handler failed, and kept.
        EXPECT_THAT(r.All("Access-Control-Allow-Origin"), ElementsAre(kFront));
        EXPECT_THAT(r.All("Access-Control-Allow-Credentials"), ElementsAre("true"));
        EXPECT_THAT(r.All("Vary"), ElementsAre("Origin"));
        EXPECT_EQ(CrossOriginNames(r).size(), 3u);
      }
    }
    const std::string shown = " \"" + c.target + "\"";
    const auto lines = service->Lines(Stream::Stdout);
    const auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.ends_with(shown); });
    ASSERT_NE(line, lines.end());
    EXPECT_THAT(*line, HasSubstr("| " + std::to_string(c.status) + " |"));
    EXPECT_EQ(CountOf(service->Stdout(), shown), 1);
    if (c.reported) ++reports;
    EXPECT_TRUE(service->WaitForText(Stream::Stderr, kReportStart, reports));
    EXPECT_EQ(CountOf(service->Stderr(), kFailure), reports);
  }
  // A new connection is served as well.
  EXPECT_EQ(Get("/still-serving").status, 404);
  EXPECT_TRUE(service->Running());
}

struct ModeCase {
  const char* mode;
  bool with_head;
};
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.mode; }

class ReportForm : public Recovery, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ReportForm, FailureThrowSiteAndInDebugTheMaskedHead) {
  auto service = Start(GetParam().mode);
  // Header names in odd letter cases, repeated names, credentials that must not show, and a
  // name that only contains one of theirs.
  const std::string request =
      "POST /events?form=1 HTTP/1.1\r\n"
      "Host: 127.0.0.1:3020\r\n"
      "x-zeta: z1\r\n"
      "authorization: Bearer secret-token\r\n"
      "PROXY-AUTHORIZATION: Basic c2VjcmV0LXByb3h5\r\n"
      "cOOKIE: session=secret-cookie\r\n"
      "Origin: " + std::string(kFront) + "\r\n"
      "content-TYPE: application/json\r\n"
      "X-Zeta: z2\r\n"
      "Cookie: other=secret-too\r\n"
      "x-authorization: shown-as-is\r\n"
      "x_under: u\r\n"
      "Content-Length: " + std::to_string(kJson.size()) + "\r\n"
      "\r\n" + kJson;
  EXPECT_EQ(Exchange(request).status, 500);
  ASSERT_TRUE(service->WaitForText(Stream::Stderr, std::string(kReset) + "\n"));

  const std::string err = service->Stderr();
  const auto texts = ReportTexts(err);
  ASSERT_EQ(texts.size(), 1u) << err;
  EXPECT_TRUE(err.starts_with(kReportStart)) << "something else on standard error:\n" << err;
  const Report report = ParseReport(texts[0], GetParam().with_head);
  ASSERT_EQ(report.error, "") << texts[0];
  EXPECT_LE(StampSkew(report.stamp, "%Y/%m/%d %H:%M:%S"), kStampSkewLimit) << report.stamp;
  std::smatch dashed;
  ASSERT_TRUE(std::regex_search(report.title, dashed, std::regex(R"(\d{4}/\d\d/\d\d - \d\d:\d\d:\d\d)")));
  EXPECT_LE(StampSkew(dashed.str(), "%Y/%m/%d - %H:%M:%S"), kStampSkewLimit) << report.title;
  if (GetParam().with_head) {
    EXPECT_EQ(report.head,
              "POST /events?form=1 HTTP/1.1\r\n"
              "Host: 127.0.0.1:3020\r\n"
              "Authorization: *\r\n"
              "Content-Length: " + std::to_string(kJson.size()) + "\r\n"
              "Content-Type: application/json\r\n"
              "Cookie: *\r\n"
              "Cookie: *\r\n"
              "Origin: http://localhost:3021\r\n"
              "Proxy-Authorization: *\r\n"
              "X-Authorization: shown-as-is\r\n"
              "X-Zeta: z1\r\n"
              "X-Zeta: z2\r\n"
              "X_under: u\r\n"
              "\r\n");
  } else {
    EXPECT_THAT(err, Not(HasSubstr("POST /events")));
  }
  for (const char* secret : {"secret-token", "c2VjcmV0LXByb3h5", "secret-cookie", "secret-too", "Recuperado"}) {
    EXPECT_THAT(err, Not(HasSubstr(secret)));
  }
  EXPECT_EQ(report.failure, kFailure);
  ExpectStack(report.stack);
}

INSTANTIATE_TEST_SUITE_P(Modes, ReportForm,
                         ::testing::Values(ModeCase{"debug", true}, ModeCase{"release", false},
                                           ModeCase{"test", false}),
                         [](const auto& info) { return std::string(info.param.mode); });

// Reports and lines of failures at the same moment come out whole, one after another.
TEST_F(Recovery, ConcurrentFailuresKeepTheirReportsWhole) {
  auto service = Start("debug");
  constexpr int kRequests = 8;
  std::vector<int> statuses(kRequests, 0);
  {
    std::vector<std::jthread> clients;
    for (int i = 0; i < kRequests; ++i) {
      clients.emplace_back([i, &statuses] { statuses[i] = Get("/events?together=" + std::to_string(i)).status; });
    }
  }
  EXPECT_THAT(statuses, ::testing::Each(500));
  ASSERT_TRUE(service->WaitForText(Stream::Stderr, std::string(kReset) + "\n", kRequests));
  const auto texts = ReportTexts(service->Stderr());
  ASSERT_EQ(texts.size(), static_cast<std::size_t>(kRequests));
  std::vector<bool> seen(kRequests, false);
  for (const auto& text : texts) {
    const Report report = ParseReport(text, true);
    ASSERT_EQ(report.error, "") << text;
    EXPECT_EQ(report.failure, kFailure);
    static const std::regex kLine(R"(GET /events\?together=(\d) HTTP/1\.1\r\n)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(*report.head, m, kLine, std::regex_constants::match_continuous)) << *report.head;
    seen[std::stoi(m[1])] = true;
  }
  EXPECT_THAT(seen, ::testing::Each(true));
  for (int i = 0; i < kRequests; ++i) {
    const std::string shown = " \"/events?together=" + std::to_string(i) + "\"";
    std::vector<std::string> lines;
    for (const auto& line : service->Lines(Stream::Stdout)) {
      if (line.ends_with(shown)) lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 1u) << service->Stdout();
    EXPECT_THAT(lines[0], ::testing::StartsWith("[EVENTS] "));
    EXPECT_THAT(lines[0], HasSubstr("| 500 |"));
  }
}

}  // namespace
}  // namespace testsupport
