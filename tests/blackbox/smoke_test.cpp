// The service starts and answers at all, and the harness that every black-box suite relies
// on does what those suites assume of it.
#include <netdb.h>
#include <arpa/inet.h>

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/http_client.h"
#include "support/service.h"

namespace testsupport {
namespace {

using ::testing::ElementsAre;
using ::testing::SizeIs;

TEST(Smoke, StartsWithTheDatabaseLineAndAnswersAnUnknownPathWith404) {
  // No database runs here: the start-up line and the not-found reply need none.
  Service service;
  // ASSERT rather than EXPECT stops the test once the service never listens, and the failure
  // message carries whatever the service wrote to stderr.
  ASSERT_EQ(service.WaitListening(), Service::Readiness::Listening) << service.Stderr();

  // Already on disk once the port is open: a line held in a stdio buffer would fail this.
  const auto lines = service.Lines(Stream::Stdout);
  // Must stop the test here on an empty list, because the next line calls front() on it.
  ASSERT_THAT(lines, ::testing::Not(::testing::IsEmpty()));
  // Compares the exact bytes of the first stdout line, including its leading non-ASCII bytes, so
  // any change in encoding or wording fails.
  EXPECT_EQ(lines.front(), "\xF0\x9F\x93\xA6 Conectado a PostgreSQL correctamente");

  const Response reply = Get("/nothing");
  EXPECT_EQ(reply.status_line, "HTTP/1.1 404 Not Found");
  EXPECT_EQ(reply.Value("Content-Type"), "text/plain");
  // 18 is the byte count of the body checked next: 3 + 1 + 4 + 1 + 3 + 1 + 5.
  EXPECT_EQ(reply.Value("Content-Length"), "18");
  EXPECT_EQ(reply.body, "404 page not found");
  // The unknown path must not stop the process.
  EXPECT_TRUE(service.Running());
}

TEST(Sandbox, HostDockerInternalIsThisMachinesLoopback) {
  addrinfo hints{};
  // Only the socket type is fixed, so each address comes back once per family rather than once per
  // socket type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // Stops before the loop and freeaddrinfo when the name does not resolve.
  ASSERT_EQ(::getaddrinfo("host.docker.internal", nullptr, &hints, &found), 0);
  std::vector<std::string> addresses;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    // Sized for the longest IPv6 text, which also fits IPv4; zero-filled so a failed conversion
    // leaves an empty string.
    char text[INET6_ADDRSTRLEN] = {};
    // Any family other than AF_INET is read as IPv6.
    if (a->ai_family == AF_INET) {
      ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, text, sizeof text);
    } else {
      ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr, text, sizeof text);
    }
    addresses.emplace_back(text);
  }
  ::freeaddrinfo(found);
  // ElementsAre demands exactly one entry, so an extra IPv6 loopback answer fails as well.
  EXPECT_THAT(addresses, ElementsAre("127.0.0.1"));
}

// The reply parser decides what every black-box suite sees, so its framing rules are
// pinned here on byte strings, without a service.
struct FramingCase {
  const char* name;
  // The test expects consumed to equal this length and raw to equal these bytes.
  std::string reply;  // the bytes that belong to the reply
  std::string after;  // bytes that follow it (a pipelined reply, or more of the same one)
  bool head_request;
  bool peer_closed;
  ParseResult::State state;
  // framing and body are only checked when state is Complete.
  Framing framing = Framing::None;
  std::string body = "";
};

class ReplyFraming : public ::testing::TestWithParam<FramingCase> {};

TEST_P(ReplyFraming, FindsTheEndOfTheReply) {
  const FramingCase& c = GetParam();
  // Both parts go in as one buffer, so the parser must find where the reply ends on its own.
  const ParseResult r = ParseResponse(c.reply + c.after, c.head_request, c.peer_closed);
  ASSERT_EQ(r.state, c.state) << r.error;
  // For Incomplete and Malformed only the state is pinned.
  if (c.state != ParseResult::State::Complete) return;
  EXPECT_EQ(r.response.framing, c.framing);
  EXPECT_EQ(r.response.body, c.body);
  // Bytes in after stay unconsumed, ready for the next parse.
  EXPECT_EQ(r.consumed, c.reply.size());
  EXPECT_EQ(r.response.raw, c.reply);
}

using S = ParseResult::State;
// Declares a 5-byte body: "hello" completes it and "hel" leaves it Incomplete.
const std::string kLength = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n";
const std::string kChunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
// Has neither a length nor chunked coding, so its body runs until the peer closes: Incomplete
// while open, Complete once closed.
const std::string kBare = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n";

// The cases include a chunk declared as 2 bytes that carries "abc" before its CRLF, which is
// Malformed, and a 100 reply that ends at its blank line, leaving the 200 reply that follows
// unconsumed.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyFraming,
    ::testing::Values(
        FramingCase{"LengthLeavesPipelinedBytes", kLength + "hello", "HTTP/1.1", false, false,
                    S::Complete, Framing::ContentLength, "hello"},
        FramingCase{"LengthShortOfBody", kLength + "hel", "", false, false, S::Incomplete},
        FramingCase{"HeadIgnoresLength", kLength, "", true, false, S::Complete},
        FramingCase{"InterimContinueHasNoBody", "HTTP/1.1 100 Continue\r\n\r\n",
                    kLength + "hello", false, false, S::Complete},
        FramingCase{"NoContentIgnoresLength",
                    "HTTP/1.1 204 No Content\r\nContent-Length: 3\r\n\r\n", "abc", false,
                    false, S::Complete},
        FramingCase{"ChunkedWithExtensionAndTrailer",
                    kChunked + "3;x=y\r\nabc\r\n2\r\nde\r\n0\r\nT: 1\r\n\r\n", "next",
                    false, false, S::Complete, Framing::Chunked, "abcde"},
        FramingCase{"ChunkedWithoutLastChunk", kChunked + "3\r\nabc\r\n", "", false, false,
                    S::Incomplete},
        FramingCase{"ChunkDataTooLong", kChunked + "2\r\nabc\r\n0\r\n\r\n", "", false, false,
                    S::Malformed},
        FramingCase{"UntilCloseWhileOpen", kBare + "part", "", false, false, S::Incomplete},
        FramingCase{"UntilCloseOnceClosed", kBare + "part", "", false, true, S::Complete,
                    Framing::UntilClose, "part"},
        FramingCase{"HeadLineWithoutColon", "HTTP/1.1 200 OK\r\nbroken\r\n\r\n", "", false,
                    false, S::Malformed},
        FramingCase{"DifferingLengths",
                    "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", "",
                    false, false, S::Malformed}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReplyHeaders, KeepOrderCaseAndRepeatedNames) {
  const std::string bytes =
      "HTTP/1.1 204 No Content\r\nVary: Origin\r\nvary: Access-Control-Request-Method\r\n"
      "Access-Control-Max-Age:  43200 \r\n\r\n";
  const ParseResult r = ParseResponse(bytes, false, false);
  ASSERT_EQ(r.state, S::Complete);
  EXPECT_EQ(r.response.status, 204);
  EXPECT_EQ(r.response.reason, "No Content");
  // Both Vary lines stay as separate entries rather than being merged.
  EXPECT_THAT(r.response.headers, SizeIs(3));
  EXPECT_EQ(r.response.headers[1], (Header{"vary", "Access-Control-Request-Method"}));
  // Lookup by name ignores case and returns values in arrival order.
  EXPECT_THAT(r.response.All("VARY"), ElementsAre("Origin", "Access-Control-Request-Method"));
  // The surrounding spaces of "  43200 " are trimmed from the value.
  EXPECT_EQ(r.response.Value("access-control-max-age"), "43200");
}

TEST(ReplyHeaders, ChunkedRawBodyKeepsTheFraming) {
  const std::string body = "4\r\nabcd\r\n0\r\n\r\n";
  const ParseResult r = ParseResponse(kChunked + body, false, false);
  ASSERT_EQ(r.state, S::Complete);
  // raw_body keeps the chunk sizes and CRLFs, while body holds only the 4 decoded bytes.
  EXPECT_EQ(r.response.raw_body, body);
  EXPECT_EQ(r.response.body, "abcd");
}

}  // namespace
}  // namespace testsupport
