/*
 * Tests the text pieces of a recovery report. RequestHead renders a request as its HTTP head. The
 * Host line is built from the request's host field, and the other headers are sorted by canonical
 * name with repeats kept in order and credential values masked. FailureReport and
 * BrokenConnectionReport put together the report body, ending in the colour-reset escape.
 * WriteRecoveryReport adds the leading line feeds, the red escape and a time stamp, then writes to
 * standard error.
 */
#include "web/request_dump.h"

#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/output.h"

namespace {

using namespace std::chrono_literals;

// Headers are added in the given order, so tests can see that RequestHead reorders them.
web::Request MakeRequest(std::vector<std::pair<std::string, std::string>> headers) {
  web::Request r;
  r.method = "POST";
  r.target = "/events?a=1";
  r.path = "/events";
  r.raw_query = "a=1";
  r.host = "localhost:3020";
  for (auto& [name, value] : headers) r.headers.Add(std::move(name), std::move(value));
  return r;
}

// Canonical names capitalise the first letter and each letter after a hyphen and lower the rest,
// so "content-TYPE" becomes "Content-Type". The Host header itself is never listed among the
// others.
TEST(RequestHeadTest, HostFirstThenOthersByCanonicalNameKeepingRepeatsInOrder) {
  web::Request r = MakeRequest({{"user-agent", "probe/1"},
                                {"x-b", "first"},
                                {"c-Header", "c"},
                                {"host", "localhost:3020"},
                                {"b-header", "b"},
                                {"X-B", "second"},
                                {"content-TYPE", "application/json"}});
  // Raw byte order would put "C-..." and "X-B" before "b-header"; the canonical names decide.
  EXPECT_EQ(web::RequestHead(r),
            "POST /events?a=1 HTTP/1.1\r\n"
            "Host: localhost:3020\r\n"
            "B-Header: b\r\n"
            "C-Header: c\r\n"
            "Content-Type: application/json\r\n"
            "User-Agent: probe/1\r\n"
            "X-B: first\r\n"
            "X-B: second\r\n"
            "\r\n");
}

// Only names equal to Authorization, Proxy-Authorization or Cookie are masked, in any case; names
// that merely contain them stay as they are.
TEST(RequestHeadTest, MasksCredentialsWhateverTheirCase) {
  web::Request r = MakeRequest({{"AUTHORIZATION", "Bearer secret"},
                                {"proxy-authorization", "Basic c2VjcmV0"},
                                {"cOOkie", "session=secret"},
                                {"Cookie", "other=secret"},
                                {"X-Authorization", "kept"},
                                {"Cookie2", "kept"}});
  std::string head = web::RequestHead(r);
  EXPECT_THAT(head, testing::Not(testing::HasSubstr("secret")));
  EXPECT_EQ(head,
            "POST /events?a=1 HTTP/1.1\r\n"
            "Host: localhost:3020\r\n"
            "Authorization: *\r\n"
            "Cookie: *\r\n"
            "Cookie: *\r\n"
            "Cookie2: kept\r\n"
            "Proxy-Authorization: *\r\n"
            "X-Authorization: kept\r\n"
            "\r\n");
}

// With an absolute target there is no Host line, even though the host field is set and a Host
// header was sent.
TEST(RequestHeadTest, AbsoluteTargetHasNoHostLine) {
  web::Request r = MakeRequest({{"Host", "ignored"}, {"Accept", "*/*"}});
  r.method = "GET";
  r.target = "http://example.com/events";
  r.absolute_target = true;
  r.host = "example.com";
  EXPECT_EQ(web::RequestHead(r), "GET http://example.com/events HTTP/1.1\r\nAccept: */*\r\n\r\n");
}

// The version comes from the major and minor fields rather than being fixed at 1.1.
TEST(RequestHeadTest, EmptyHostHasNoHostLineAndVersionIsAsReceived) {
  web::Request r = MakeRequest({});
  r.method = "GET";
  r.target = "/";
  r.host = "";
  r.major = 1;
  r.minor = 0;
  EXPECT_EQ(web::RequestHead(r), "GET / HTTP/1.0\r\n\r\n");
}

// Expected stamps are built with base::LocalStampDashed from the same instant, so the tests do not
// depend on the time zone.
const std::chrono::system_clock::time_point kTime{1'700'000'000s};
constexpr std::string_view kHead = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
constexpr std::string_view kStack = "a.cpp:1 (0x1)\n\tf(): throw x;\nb.cpp:2 (0x2)\n";

TEST(RecoveryReportTest, DebugFormCarriesTheHead) {
  EXPECT_EQ(web::FailureReport(kTime, "boom", kHead, kStack),
            "[Recovery] " + base::LocalStampDashed(kTime) + " failure caught:\n" + std::string(kHead) +
                "\nboom\n" + std::string(kStack) + "\x1b[0m");
}

// Without a head, the failure text follows the "failure caught:" line directly.
TEST(RecoveryReportTest, ReleaseFormLeavesTheHeadOut) {
  EXPECT_EQ(web::FailureReport(kTime, "boom", std::nullopt, kStack),
            "[Recovery] " + base::LocalStampDashed(kTime) + " failure caught:\nboom\n" + std::string(kStack) +
                "\x1b[0m");
}

TEST(RecoveryReportTest, BrokenConnectionFormIsFailureThenHead) {
  EXPECT_EQ(web::BrokenConnectionReport("write: broken pipe", kHead),
            "write: broken pipe\n" + std::string(kHead) + "\x1b[0m");
}

// The text is written as given, so the caller supplies the reset escape; the writer adds only the
// prefix and the final line feed.
TEST(RecoveryReportTest, WritesRedAfterTwoLineFeedsAndTheStamp) {
  testing::internal::CaptureStderr();
  web::WriteRecoveryReport("text\x1b[0m");
  std::string written = testing::internal::GetCapturedStderr();
  EXPECT_THAT(written, testing::MatchesRegex("\n\n\x1b\\[31m[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
                                             "text\x1b\\[0m\n"));
}

}  // namespace
