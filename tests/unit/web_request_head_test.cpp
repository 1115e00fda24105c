// Request heads as the server reads them: which heads it refuses and with which exact bytes,
// and what it takes from the heads it accepts (version, framing, persistence, expectations,
// the target).
#include <optional>
#include <string>
#include <variant>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "unit/web_request_head_cases.h"
#include "web/request_head.h"

namespace {

using namespace head_cases;
using web::BodyFraming;
using web::HeadRejection;
using web::ParsedHead;
using web::ParseRequestHead;

// The reply the server would write for `head`, or "accepted".
std::string ReplyFor(const std::string& head) {
  // ParseRequestHead returns a variant of HeadRejection or ParsedHead. get_if gives null for an
  // accepted head, which falls through to accepted.
  auto result = ParseRequestHead(head);
  if (auto* rejection = std::get_if<HeadRejection>(&result)) return web::RejectionReply(*rejection);
  return "accepted";
}

// A refusal records a non-fatal failure with the reply bytes and the head, then returns a default
// ParsedHead, so the caller's checks still run against empty values.
ParsedHead Accept(const std::string& head) {
  auto result = ParseRequestHead(head);
  if (auto* rejection = std::get_if<HeadRejection>(&result)) {
    ADD_FAILURE() << "refused with " << web::RejectionReply(*rejection) << "\nhead: " << head;
    return {};
  }
  // The rejection alternative was ruled out above, so std::get finds a ParsedHead here.
  return std::get<ParsedHead>(result);
}

// ---- Refused heads ------------------------------------------------------------------

class RefusedHead : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedHead, GetsTheExactDirectReply) {
  // The head goes into the failure message so a mismatch shows the exact input, control bytes
  // included.
  EXPECT_EQ(ReplyFor(GetParam().head), GetParam().reply) << GetParam().head;
}

// Each table becomes its own instantiation prefix of the same test. Row names serve as parameter
// names, so they must be unique within a table and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    RequestLine, RefusedHead,
    testing::ValuesIn(RefusedRequestLines()),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Target, RefusedHead,
    testing::ValuesIn(RefusedTargets()),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    HeaderLines, RefusedHead,
    testing::ValuesIn(RefusedHeaderLines()),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Host, RefusedHead,
    testing::ValuesIn(RefusedHosts()),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Framing, RefusedHead,
    testing::ValuesIn(RefusedFramings()),
    [](const auto& info) { return std::string(info.param.name); });

// When a head breaks several rules, the first check in the server's order decides the reply.
INSTANTIATE_TEST_SUITE_P(
    Precedence, RefusedHead,
    testing::ValuesIn(RefusedPrecedence()),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HeadTooLarge, ReplyBytes) {
  // The 431 reply has the same layout as every other refusal.
  EXPECT_EQ(web::HeadTooLargeReply(),
            "HTTP/1.1 431 Request Header Fields Too Large" + kHeaders + "431 Request Header Fields Too Large");
  // Pins the limit to its exact value, so changing kMaxHeadBytes requires changing this test too.
  EXPECT_EQ(web::kMaxHeadBytes, 1'052'672u);
}

// ---- Accepted heads -----------------------------------------------------------------

TEST(AcceptedHead, Http12IsServedAs11AndKeepsItsVersion) {
  // HTTP/1.2 passes the version check with its minor kept, and keeps the connection as 1.1 does.
  ParsedHead h = Accept("GET /x HTTP/1.2\r\nHost: a\r\n\r\n");
  EXPECT_EQ(h.request.major, 1);
  EXPECT_EQ(h.request.minor, 2);
  EXPECT_FALSE(h.wants_close);
}

TEST(AcceptedHead, PrefaceLineWithoutHeadersGoesToTheRoutesAndCloses) {
  // The bare preface line with no headers is accepted: method PRI, path the asterisk, and
  // wants_close set. Every variation of it is refused with 505 in RefusedRequestLines.
  ParsedHead h = Accept("PRI * HTTP/2.0\r\n\r\n");
  EXPECT_EQ(h.request.method, "PRI");
  EXPECT_EQ(h.request.path, "*");
  EXPECT_TRUE(h.wants_close);
}

TEST(AcceptedHead, BareLineFeedsAreLineEnds) {
  // Every line ends in a bare LF, yet the request line, query split, Host and Content-Length
  // framing all come out as with CRLF.
  ParsedHead h = Accept("POST /p?q=1 HTTP/1.1\nHost: a\nContent-Length: 3\n\n");
  EXPECT_EQ(h.request.method, "POST");
  EXPECT_EQ(h.request.path, "/p");
  EXPECT_EQ(h.request.raw_query, "q=1");
  EXPECT_EQ(h.request.headers.Get("Host"), "a");
  EXPECT_EQ(h.framing, BodyFraming::Length);
  EXPECT_EQ(h.content_length, 3u);
  // Mixed line ends in one head.
  EXPECT_EQ(Accept("GET / HTTP/1.1\r\nHost: a\nX: y\r\n\n").request.headers.Get("X"), "y");
}

TEST(AcceptedHead, FoldedLinesJoinWithOneBlank) {
  // Each fold's own blanks are trimmed and a single space joins it to the value so far, so one, "
  // two  " and "\tthree" give "one two three".
  ParsedHead h = Accept("GET / HTTP/1.1\r\nHost: a\r\nX-Long: one\r\n   two  \r\n\tthree\r\nY: z\r\n\r\n");
  EXPECT_EQ(h.request.headers.Get("X-Long"), "one two three");
  EXPECT_EQ(h.request.headers.Get("Y"), "z");
}

TEST(AcceptedHead, FoldAfterAnEmptyValueAddsNoLeadingBlank) {
  // The blanks before a value are not part of it, also when the value starts on a fold.
  ParsedHead h = Accept("POST / HTTP/1.1\r\nHost:\r\n example.com\r\nX:\r\n \r\n\ty\r\n"
                        "Content-Length:\r\n 3\r\n\r\n");
  // Host, X and Content-Length each start empty and get their value from a fold. X's first fold is
  // all blanks, yet no space appears before y.
  EXPECT_EQ(h.request.host, "example.com");
  EXPECT_EQ(h.request.headers.Get("X"), "y");
  EXPECT_EQ(h.framing, BodyFraming::Length);
  EXPECT_EQ(h.content_length, 3u);
  // Blanks after a value, added by a fold, stay.
  EXPECT_EQ(Accept("GET / HTTP/1.1\r\nHost: a\r\nX: a\r\n \r\n").request.headers.Get("X"), "a ");
}

TEST(AcceptedHead, ValuesAreTrimmedAndMayHoldTabsAndHighBytes) {
  // Leading and trailing spaces and tabs are trimmed while an inner tab stays. Bytes at 0x80 and
  // above are accepted in values, and an empty value is kept as an empty string.
  ParsedHead h = Accept("GET / HTTP/1.1\r\nHost: a\r\nX: \t a\tb \t\r\nEmpty:\r\nU: caf\xc3\xa9\xff\r\n\r\n");
  EXPECT_EQ(h.request.headers.Get("X"), "a\tb");
  EXPECT_EQ(h.request.headers.Get("Empty"), "");
  EXPECT_EQ(h.request.headers.Get("U"), "caf\xc3\xa9\xff");
  // The name uses token punctuation throughout, and Count finds it by its lower-case spelling, so
  // lookups ignore case.
  EXPECT_EQ(Accept("GET / HTTP/1.1\r\nHost: a\r\nX!#$%&'*+-.^_`|~9: v\r\n\r\n").request.headers.Count("x!#$%&'*+-.^_`|~9"), 1u);
}

TEST(AcceptedHead, LongHeaderValueIsKeptWhole) {
  // A single 70,000-byte value comes back whole, well under kMaxHeadBytes.
  const std::string value(70'000, 'v');
  ParsedHead h = Accept("GET / HTTP/1.1\r\nHost: a\r\nX-Big: " + value + "\r\n\r\n");
  EXPECT_EQ(h.request.headers.Get("X-Big"), value);
}

TEST(AcceptedHead, HostHeaderForms) {
  // The Host value is stored as sent, with port and brackets. An empty value is accepted as an
  // empty host, and sub-delimiters and a percent escape pass undecoded.
  EXPECT_EQ(Accept("GET / HTTP/1.1\r\nHost: example.com:3020\r\n\r\n").request.host, "example.com:3020");
  EXPECT_EQ(Accept("GET / HTTP/1.1\r\nHost: [::1]:3020\r\n\r\n").request.host, "[::1]:3020");
  EXPECT_EQ(Accept("GET / HTTP/1.1\r\nHost: \r\n\r\n").request.host, "");
  EXPECT_EQ(Accept("GET / HTTP/1.1\r\nHost: a_b~c!$&'()*+,;=%41\r\n\r\n").request.host, "a_b~c!$&'()*+,;=%41");
  // HTTP/1.0 needs none.
  EXPECT_EQ(Accept("GET / HTTP/1.0\r\n\r\n").request.host, "");
  // An absolute target's host wins over the header.
  EXPECT_EQ(Accept("GET http://a.example:81/x HTTP/1.1\r\nHost: b.example\r\n\r\n").request.host,
            "a.example:81");
}

// ---- Body framing -------------------------------------------------------------------

class HeadFraming : public testing::TestWithParam<FramingCase> {};

// content_length is compared only on Length rows, while framing_in_doubt is compared on every row.
TEST_P(HeadFraming, DecidesHowTheBodyIsRead) {
  ParsedHead h = Accept(GetParam().head);
  EXPECT_EQ(h.framing, GetParam().framing);
  if (GetParam().framing == BodyFraming::Length) {
    EXPECT_EQ(h.content_length, GetParam().length);
  }
  EXPECT_EQ(h.framing_in_doubt, GetParam().in_doubt);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeadFraming,
    testing::ValuesIn(FramingCases()),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Persistence --------------------------------------------------------------------

class Persistence : public testing::TestWithParam<PersistenceCase> {};

TEST_P(Persistence, FollowsVersionAndConnectionTokens) {
  const auto& c = GetParam();
  // PersistenceHead always adds Host, so every version passes Accept and only the Connection lines
  // vary.
  ParsedHead h = Accept(PersistenceHead(c));
  EXPECT_EQ(h.wants_close, c.close);
  EXPECT_EQ(h.wants_10_keepalive, c.keep_alive_10);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Persistence,
    testing::ValuesIn(PersistenceCases()),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Expectations -------------------------------------------------------------------

class Expectation : public testing::TestWithParam<ExpectCase> {};

TEST_P(Expectation, ContinueOwedOrRefused) {
  ParsedHead h = Accept(GetParam().head);
  EXPECT_EQ(h.expect_continue, GetParam().expect_continue);
  EXPECT_EQ(h.expect_failed, GetParam().expect_failed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Expectation,
    testing::ValuesIn(ExpectCases()),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Where the head ends ------------------------------------------------------------

class HeadEnd : public testing::TestWithParam<HeadEndCase> {};

TEST_P(HeadEnd, FoundInTheWholeData) {
  // The whole data at once. The returned offset is where a body or the next request starts.
  EXPECT_EQ(web::FindHeadEnd(GetParam().data), GetParam().end);
}

// The connection looks again after every read, on all the bytes received so far.
TEST_P(HeadEnd, FoundTheSameWhereverTheReadsSplitIt) {
  const std::string& data = GetParam().data;
  // Each cut feeds a fresh scanner the first cut bytes and then all of them, as two reads would,
  // so state kept between calls must not change the answer.
  for (std::size_t cut = 0; cut <= data.size(); ++cut) {
    web::HeadScanner scanner;
    std::optional<std::size_t> end = scanner.Find(std::string_view(data).substr(0, cut));
    // Asks again only when the prefix held no end. A prefix that already contains the end must
    // give the final offset at once.
    if (!end) end = scanner.Find(data);
    EXPECT_EQ(end, GetParam().end) << "cut at " << cut;
  }
  web::HeadScanner scanner;
  std::optional<std::size_t> end;
  // Then one scanner sees the data grow by one byte per call, starting from empty, and stops at
  // the first end. Where none exists, end stays nullopt after the last call.
  for (std::size_t have = 0; have <= data.size() && !end; ++have) {
    end = scanner.Find(std::string_view(data).substr(0, have));
  }
  EXPECT_EQ(end, GetParam().end) << "one byte at a time";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeadEnd,
    testing::ValuesIn(HeadEndCases()),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Targets ------------------------------------------------------------------------

class TargetParsing : public testing::TestWithParam<TargetCase> {};

TEST_P(TargetParsing, SplitsAndDecodes) {
  const auto& c = GetParam();
  // ParseTarget is called on its own with the method, outside any head.
  auto got = web::ParseTarget(c.method, c.target);
  ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.target;
  if (!got) return;
  EXPECT_EQ(got->path, c.expected->path);
  EXPECT_EQ(got->raw_query, c.expected->raw_query);
  EXPECT_EQ(got->host, c.expected->host);
  EXPECT_EQ(got->absolute, c.expected->absolute);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TargetParsing,
    testing::ValuesIn(TargetCases()),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AcceptedHead, KeepsTheTargetAsReceived) {
  // target keeps the bytes as received, escape and query included, while path is decoded and
  // raw_query split off. absolute_target is set only for the absolute form.
  ParsedHead h = Accept("GET /a%20b?x=1 HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_EQ(h.request.target, "/a%20b?x=1");
  EXPECT_EQ(h.request.path, "/a b");
  EXPECT_EQ(h.request.raw_query, "x=1");
  EXPECT_FALSE(h.request.absolute_target);
  EXPECT_TRUE(Accept("GET http://h/x HTTP/1.1\r\nHost: a\r\n\r\n").request.absolute_target);
}

}  // namespace
