// Start-up of the real binary: the mode variable, the console lines in each mode, a port that
// is already taken, IPv6, and the accept loop's back-off when the process runs out of files.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/http_client.h"
#include "support/service.h"

namespace testsupport {
namespace {

using ::testing::AnyOfArray;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

const std::string kStartLine = "\xF0\x9F\x93\xA6 Conectado a PostgreSQL correctamente";
const std::string kGetRoute =
    "[EVENTS-debug] GET    /events                   --> vellomarch/server.GetEvents (4 handlers)";
const std::string kPostRoute =
    "[EVENTS-debug] POST   /events                   --> vellomarch/server.CreateEvent (4 handlers)";
const std::string kListening = "[EVENTS-debug] Listening and serving HTTP on :3020";

ServiceOptions WithMode(std::optional<std::string> mode) {
  ServiceOptions options;
  if (mode) options.env.Set("EVENTS_MODE", *mode);
  return options;
}

// The debug-mode start-up lines, in order: the start-up line, the two warnings (each ended by
// an empty line; the second with two indented lines on how to switch), the route lines and
// the listening notice.
void ExpectDebugStartLines(const std::vector<std::string>& lines) {
  ASSERT_EQ(lines.size(), 10u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], kStartLine);
  EXPECT_THAT(lines[1], StartsWith("[EVENTS-debug] [WARNING] "));
  EXPECT_THAT(lines[1], HasSubstr("already attached"));
  EXPECT_EQ(lines[2], "");
  EXPECT_THAT(lines[3], StartsWith("[EVENTS-debug] [WARNING] "));
  EXPECT_THAT(lines[3], HasSubstr("\"debug\" mode"));
  EXPECT_THAT(lines[4], StartsWith(" - "));
  EXPECT_THAT(lines[4], HasSubstr("EVENTS_MODE=release"));
  EXPECT_THAT(lines[5], StartsWith(" - "));
  EXPECT_EQ(lines[6], "");
  EXPECT_EQ(lines[7], kGetRoute);
  EXPECT_EQ(lines[8], kPostRoute);
  EXPECT_EQ(lines[9], kListening);
}

// ---- Mode ---------------------------------------------------------------------------

class InvalidMode : public ::testing::TestWithParam<std::string> {};

TEST_P(InvalidMode, EndsWithStatus2BeforeTheStartLine) {
  Service service(WithMode(GetParam()));
  const auto status = service.WaitExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, ExitStatus::Code(2));
  EXPECT_EQ(service.Stdout(), "");
  const std::string err = service.Stderr();
  EXPECT_THAT(err, HasSubstr(GetParam()));
  EXPECT_THAT(err, HasSubstr("debug"));
  EXPECT_THAT(err, HasSubstr("release"));
  EXPECT_THAT(err, HasSubstr("test"));
}

INSTANTIATE_TEST_SUITE_P(Values, InvalidMode,
                         ::testing::Values("Release", "debug ", " release", "DEBUG", "Test", "prod"),
                         [](const auto& info) {
                           std::string name;
                           for (char c : info.param) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

TEST(Mode, UnsetAndEmptyMeanDebug) {
  for (const auto& mode : {std::optional<std::string>(), std::optional<std::string>("")}) {
    Service service(WithMode(mode));
    ASSERT_EQ(service.WaitListening(), Service::Readiness::Listening) << service.Stderr();
    ExpectDebugStartLines(service.Lines(Stream::Stdout));
    EXPECT_EQ(service.Stderr(), "");
  }
}

TEST(Mode, ExplicitDebug) {
  Service service(WithMode("debug"));
  ASSERT_EQ(service.WaitListening(), Service::Readiness::Listening) << service.Stderr();
  ExpectDebugStartLines(service.Lines(Stream::Stdout));
}

class QuietMode : public ::testing::TestWithParam<std::string> {};

TEST_P(QuietMode, PrintsOnlyTheStartLineAndRequestLogLines) {
  Service service(WithMode(GetParam()));
  ASSERT_EQ(service.WaitListening(), Service::Readiness::Listening) << service.Stderr();
  EXPECT_THAT(service.Lines(Stream::Stdout), ElementsAre(kStartLine));
  // A redirect prints no notice; a not-found reply still gets its log line.
  EXPECT_EQ(Get("/events/").status, 301);
  EXPECT_EQ(Get("/nothing").status, 404);
  ASSERT_TRUE(service.WaitForText(Stream::Stdout, "/nothing"));
  const auto lines = service.Lines(Stream::Stdout);
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  EXPECT_THAT(lines[1], StartsWith("[EVENTS] "));
  EXPECT_THAT(service.Stdout(), Not(HasSubstr("[EVENTS-debug]")));
  EXPECT_EQ(service.Stderr(), "");
}

INSTANTIATE_TEST_SUITE_P(Values, QuietMode, ::testing::Values("release", "test"));

// ---- A port already in use ----------------------------------------------------------

// Holds 0.0.0.0:3020 open for as long as it lives.
class PortTaker {
 public:
  PortTaker() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(kServicePort);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 8) == 0;
  }
  ~PortTaker() { ::close(fd_); }
  bool ok() const { return ok_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

TEST(TakenPort, DebugPrintsTheStartLinesThenTheErrorAndExits0) {
  PortTaker taker;
  ASSERT_TRUE(taker.ok());
  Service service(WithMode("debug"));
  const auto status = service.WaitExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, ExitStatus::Code(0));
  ExpectDebugStartLines(service.Lines(Stream::Stdout));
  EXPECT_EQ(service.Stderr(), "[EVENTS-debug] [ERROR] listen tcp :3020: bind: Address already in use\n");
}

TEST(TakenPort, ReleasePrintsOnlyTheStartLineAndExits0) {
  PortTaker taker;
  ASSERT_TRUE(taker.ok());
  Service service(WithMode("release"));
  const auto status = service.WaitExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, ExitStatus::Code(0));
  EXPECT_EQ(service.Stdout(), kStartLine + "\n");
  EXPECT_EQ(service.Stderr(), "");
}

// ---- Listening ----------------------------------------------------------------------

TEST(Listening, AnswersOnIpv4AndIpv6Loopback) {
  Service service(WithMode("release"));
  ASSERT_EQ(service.WaitListening(), Service::Readiness::Listening) << service.Stderr();
  EXPECT_EQ(Exchange(RequestText("GET", "/nothing"), false, Family::V4).status, 404);
  const Response v6 = Exchange(RequestText("GET", "/nothing-v6", {{"Host", "[::1]:3020"}}), false, Family::V6);
  EXPECT_EQ(v6.status, 404);
  EXPECT_EQ(v6.body, "404 page not found");
  // The log line names the peer as the IPv6 address it is.
  ASSERT_TRUE(service.WaitForText(Stream::Stdout, "/nothing-v6"));
  EXPECT_THAT(service.Stdout(), HasSubstr("::1"));
}

// ---- Accept back-off ----------------------------------------------------------------

// The lines of `text` that report an accept error, and the waits they name.
std::vector<std::string> AcceptWaits(const std::string& text) {
  static const std::regex line(
      R"((?:^|\n)\d{4}/\d\d/\d\d \d\d:\d\d:\d\d http: Accept error: accept tcp \[::\]:3020: accept4: Too many open files; retrying in (\w+)(?=\n))");
  std::vector<std::string> waits;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it) {
    waits.push_back((*it)[1]);
  }
  return waits;
}

TEST(AcceptBackOff, WaitsDoubleUpTo1sAndServingRecovers) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer runtime probes memory through a pipe: out of descriptors, its vptr check
  // misfires inside the service and ends it. The optimised build covers this test.
  GTEST_SKIP() << "needs a build without sanitizers";
#endif
  ServiceOptions options = WithMode("release");
  options.binary = "/usr/bin/prlimit";
  options.args = {"--nofile=64:64", "--", SERVICE_BINARY};
  Service service(options);
  ASSERT_EQ(service.WaitListening(), Service::Readiness::Listening) << service.Stderr();

  // More connections than the service has descriptors: the kernel completes them all, the
  // service cannot accept them all.
  std::vector<Connection> held;
  for (int i = 0; i < 100; ++i) held.emplace_back();
  ASSERT_TRUE(service.WaitForText(Stream::Stderr, "retrying in 1s")) << service.Stderr();
  const auto waits = AcceptWaits(service.Stderr());
  ASSERT_GE(waits.size(), 9u) << service.Stderr();
  const std::vector<std::string> doubling = {"5ms", "10ms", "20ms", "40ms", "80ms", "160ms", "320ms", "640ms", "1s"};
  EXPECT_EQ(std::vector<std::string>(waits.begin(), waits.begin() + 9), doubling);
  // Every line of standard error is such a report.
  for (const auto& l : service.Lines(Stream::Stderr)) EXPECT_THAT(l, HasSubstr("http: Accept error: "));

  held.clear();
  // The service answers again.
  Connection fresh;
  fresh.Send(RequestText("GET", "/after"));
  EXPECT_EQ(fresh.ReadResponse().status, 404);
  fresh.Close();
  // No wait was ever longer than 1 s.
  EXPECT_THAT(AcceptWaits(service.Stderr()), Each(AnyOfArray(doubling)));

  // A successful accept puts the wait back to 5 ms.
  const int first_waits = CountOf(service.Stderr(), "retrying in 5ms");
  for (int i = 0; i < 100; ++i) held.emplace_back();
  EXPECT_TRUE(service.WaitForText(Stream::Stderr, "retrying in 5ms", first_waits + 1));
  held.clear();
  EXPECT_TRUE(service.Running());
}

// ---- The end --------------------------------------------------------------------------

TEST(Interrupt, EndsTheProcessAtOnceWithARequestInProgress) {
  Service service(WithMode("release"));
  ASSERT_EQ(service.WaitListening(), Service::Readiness::Listening) << service.Stderr();
  // A creation whose body is still arriving: its chain cannot have returned.
  Connection conn;
  conn.Send("POST /events HTTP/1.1\r\nHost: localhost:3020\r\nContent-Type: application/json\r\n"
            "Content-Length: 100\r\n\r\n{\"title\":");
  ASSERT_TRUE(conn.WaitReadByPeer());
  service.Signal(SIGINT);
  const auto status = service.WaitExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, ExitStatus::Signal(SIGINT));
  EXPECT_EQ(service.Stdout(), kStartLine + "\n");
  EXPECT_EQ(service.Stderr(), "");
  EXPECT_TRUE(conn.WaitClosed());
  EXPECT_EQ(conn.Buffered(), "") << "a reply to a request that never ended";
}

// ---- The start-up line --------------------------------------------------------------

TEST(StartLine, ComesFirstInEveryMode) {
  for (const char* mode : {"debug", "release", "test"}) {
    Service service(WithMode(mode));
    ASSERT_EQ(service.WaitListening(), Service::Readiness::Listening) << service.Stderr();
    const auto lines = service.Lines(Stream::Stdout);
    ASSERT_FALSE(lines.empty()) << mode;
    EXPECT_EQ(lines.front(), kStartLine) << mode;
  }
}

}  // namespace
}  // namespace testsupport
