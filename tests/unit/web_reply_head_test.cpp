// How a reply is framed and what its head says: length or chunks or the close of the
// connection, HEAD, statuses without a body, persistence, and the head's bytes.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "web/reply_head.h"

namespace {

using web::PlanReply;
using web::ReplyFraming;
using web::ReplyPlan;
using web::ReplyRequestInfo;

// The ReplyRequestInfo values given to PlanReply. The empty one stands for an HTTP/1.1 GET that
// keeps the connection, and each of the others sets only the flags its name calls for.
const ReplyRequestInfo kGet11{};
const ReplyRequestInfo kHead11{.head = true};
const ReplyRequestInfo kGet11Close{.wants_close = true};
// kGet10 also sets wants_close. This matches what the request parser reports for HTTP/1.0 without
// keep-alive, as Http10Default in the persistence table shows.
const ReplyRequestInfo kGet10{.http10 = true, .wants_close = true};
// This one leaves wants_close false. With complete false, the Http10KeepAliveOverflowCloses row
// still expects UntilClose and close, because an HTTP/1.0 reply of unknown length has no chunked
// coding to end it.
const ReplyRequestInfo kGet10KeepAlive{.http10 = true, .wants_10_keepalive = true};
// A HEAD on HTTP/1.0 with keep-alive. Head10KeepAliveStays expects the connection to stay open
// even with complete false, since no body is sent that would need delimiting.
const ReplyRequestInfo kHead10KeepAlive{.head = true, .http10 = true, .wants_10_keepalive = true};

// One row of the plan table. The five fields after name are PlanReply's arguments in call order,
// and the last five are the fields the returned ReplyPlan must have.
struct PlanCase {
  const char* name;
  int status;
  ReplyRequestInfo request;
  bool complete;
  std::size_t buffered;
  bool force_close;
  ReplyFraming framing;
  bool length_header;
  // Asserted only when length_header is true, so rows without the header fill this with 0.
  std::uint64_t length;
  bool close;
  bool send_body;
};

class Plan : public testing::TestWithParam<PlanCase> {};

// Every planned field is compared with the row. length is compared only when a Content-Length
// header is planned, because the rows hold 0 there otherwise.
TEST_P(Plan, Framing) {
  const auto& c = GetParam();
  ReplyPlan p = PlanReply(c.status, c.request, c.complete, c.buffered, c.force_close);
  EXPECT_EQ(p.framing, c.framing);
  EXPECT_EQ(p.length_header, c.length_header);
  if (c.length_header) {
    EXPECT_EQ(p.length, c.length);
  }
  EXPECT_EQ(p.close, c.close);
  EXPECT_EQ(p.send_body, c.send_body);
}

// `complete` false is what the connection passes once a body outgrows the 2,048-byte buffer
// before the chain has returned.
INSTANTIATE_TEST_SUITE_P(
    Cases, Plan,
    testing::Values(
        PlanCase{"WholeBufferGoesWithLength", 200, kGet11, true, 2048, false, ReplyFraming::Length, true, 2048, false, true},
        PlanCase{"OverflowIsChunkedOn11", 200, kGet11, false, 2048, false, ReplyFraming::Chunked, false, 0, false, true},
        PlanCase{"EmptyBodyHasLengthZero", 200, kGet11, true, 0, false, ReplyFraming::Length, true, 0, false, true},
        PlanCase{"Http10WithLengthCloses", 200, kGet10, true, 18, false, ReplyFraming::Length, true, 18, true, true},
        PlanCase{"Http10OverflowUntilClose", 200, kGet10, false, 2048, false, ReplyFraming::UntilClose, false, 0, true, true},
        PlanCase{"Http10KeepAliveWithLengthStays", 200, kGet10KeepAlive, true, 100, false, ReplyFraming::Length, true, 100, false, true},
        PlanCase{"Http10KeepAliveOverflowCloses", 200, kGet10KeepAlive, false, 2048, false, ReplyFraming::UntilClose, false, 0, true, true},
        PlanCase{"HeadAnnouncesTheLength", 404, kHead11, true, 18, false, ReplyFraming::NoBody, true, 18, false, false},
        PlanCase{"HeadWithNothingWrittenHasNoLength", 200, kHead11, true, 0, false, ReplyFraming::NoBody, false, 0, false, false},
        PlanCase{"HeadOverflowNeitherChunkedNorClosed", 200, kHead11, false, 2048, false, ReplyFraming::NoBody, false, 0, false, false},
        PlanCase{"Head10KeepAliveStays", 200, kHead10KeepAlive, false, 2048, false, ReplyFraming::NoBody, false, 0, false, false},
        PlanCase{"NoContent", 204, kGet11, true, 0, false, ReplyFraming::NoBody, false, 0, false, false},
        PlanCase{"NotModified", 304, kGet11, true, 0, false, ReplyFraming::NoBody, false, 0, false, false},
        PlanCase{"NoContentOn10KeepAliveStays", 204, kGet10KeepAlive, true, 0, false, ReplyFraming::NoBody, false, 0, false, false},
        PlanCase{"ClientAskedToClose", 200, kGet11Close, true, 5, false, ReplyFraming::Length, true, 5, true, true},
        PlanCase{"ServerForcesClose", 200, kGet11, true, 5, true, ReplyFraming::Length, true, 5, true, true},
        PlanCase{"ServerForcesCloseOnChunked", 200, kGet11, false, 2048, true, ReplyFraming::Chunked, false, 0, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Pins the whole head in order: status line, the caller's headers, Date from the passed string,
// then Content-Length from the plan. Every line ends in CRLF and an empty line closes the head.
TEST(ReplyHead, ExactBytesWithLength) {
  web::ReplyHeaders headers;
  headers.Set("Content-Type", "text/plain");
  // A header given several values is written as one line per value, in the order given.
  headers.Set("Vary", std::vector<std::string>{"Origin", "Accept"});
  // Status 404 with complete true and 18 buffered bytes gives Length framing and no close. So the
  // head carries Content-Length: 18 and no Connection line.
  ReplyPlan plan = PlanReply(404, kGet11, true, 18, false);
  // The date is passed in rather than read from the clock, which is what lets the expected bytes
  // be a fixed string.
  EXPECT_EQ(web::BuildReplyHead(404, headers, plan, false, "Mon, 02 Jan 2006 15:04:05 GMT"),
            "HTTP/1.1 404 Not Found\r\n"
            "Content-Type: text/plain\r\n"
            "Vary: Origin\r\n"
            "Vary: Accept\r\n"
            "Date: Mon, 02 Jan 2006 15:04:05 GMT\r\n"
            "Content-Length: 18\r\n"
            "\r\n");
}

TEST(ReplyHead, FramingHeadersAreTheServersOwn) {
  // Whatever the chain set, the framing and persistence headers follow the plan.
  web::ReplyHeaders headers;
  // Each of these contradicts the plan. The expected heads below drop all three, including the
  // lower-case connection, so names are matched without regard to case. Only X: y survives.
  headers.Set("Content-Length", "999");
  headers.Set("Transfer-Encoding", "gzip");
  headers.Set("connection", "keep-alive");
  headers.Set("X", "y");
  // kGet11Close with complete false plans Chunked and close. The head therefore gets Connection:
  // close, then Transfer-Encoding: chunked, after the caller's X header and before Date.
  ReplyPlan chunked = PlanReply(200, kGet11Close, false, 2048, false);
  EXPECT_EQ(web::BuildReplyHead(200, headers, chunked, false, "D"),
            "HTTP/1.1 200 OK\r\nX: y\r\nConnection: close\r\nTransfer-Encoding: chunked\r\nDate: D\r\n\r\n");
  // An HTTP/1.0 keep-alive request with 3 complete bytes plans Length and keeps the connection.
  // With the bool argument true, the head adds Connection: keep-alive, and the status line still
  // says HTTP/1.1.
  ReplyPlan kept = PlanReply(200, kGet10KeepAlive, true, 3, false);
  EXPECT_EQ(web::BuildReplyHead(200, headers, kept, true, "D"),
            "HTTP/1.1 200 OK\r\nX: y\r\nConnection: keep-alive\r\nDate: D\r\nContent-Length: 3\r\n\r\n");
}

// Status 204 plans NoBody with no length header, so the head has only the status line and Date: no
// Content-Length: 0 and no coding.
TEST(ReplyHead, NoContentHasNeitherLengthNorCoding) {
  ReplyPlan plan = PlanReply(204, kGet11, true, 0, false);
  EXPECT_EQ(web::BuildReplyHead(204, {}, plan, false, "D"), "HTTP/1.1 204 No Content\r\nDate: D\r\n\r\n");
}

TEST(ReplyHead, StatusLines) {
  // 299 has no listed phrase, so its row checks the text written for a code without one.
  const std::pair<int, const char*> cases[] = {
      {200, "HTTP/1.1 200 OK"},
      {201, "HTTP/1.1 201 Created"},
      {301, "HTTP/1.1 301 Moved Permanently"},
      {307, "HTTP/1.1 307 Temporary Redirect"},
      {400, "HTTP/1.1 400 Bad Request"},
      {403, "HTTP/1.1 403 Forbidden"},
      {404, "HTTP/1.1 404 Not Found"},
      {417, "HTTP/1.1 417 Expectation Failed"},
      {500, "HTTP/1.1 500 Internal Server Error"},
      {299, "HTTP/1.1 299 status code 299"},
  };
  for (const auto& [status, line] : cases) {
    ReplyPlan plan = PlanReply(status, kGet11, true, 0, false);
    std::string head = web::BuildReplyHead(status, {}, plan, false, "D");
    // find returns the first CRLF, so substr keeps the status line alone.
    EXPECT_EQ(head.substr(0, head.find("\r\n")), line);
  }
}

// Checks both the fixed layout of HttpDateNow's string and that it names the current moment.
TEST(HttpDate, FormatAndCurrentTime) {
  const std::string date(web::HttpDateNow());
  ASSERT_TRUE(std::regex_match(
      date, std::regex(R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d GMT)")))
      << date;
  // strptime fills tm from the string, and timegm reads tm as UTC, matching the GMT suffix. mktime
  // would apply the local zone and shift the result.
  std::tm tm{};
  ASSERT_NE(strptime(date.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm), nullptr);
  const std::time_t then = timegm(&tm);
  const std::time_t now = std::time(nullptr);
  // Two seconds of slack cover a second boundary crossed between formatting the date and reading
  // the clock here.
  EXPECT_LE(std::abs(now - then), 2);
}

}  // namespace
