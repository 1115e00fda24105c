// The request log as the real binary writes it: one line for each request that enters a
// chain, none for the redirects and the server's own replies, the fields of the line, the
// peer's address whatever the headers say, the colour decision, and the line going out
// before the reply.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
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

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kFront = "http://localhost:3021";
constexpr const char* kForeign = "http://evil.example";
// Local time five and a half hours ahead of UTC, needing no zone files: a stamp in UTC or
// in the machine's zone would be caught.
constexpr const char* kZone = "XST-05:30";
constexpr long kZoneOffset = 5 * 3600 + 30 * 60;
constexpr const char* kNoDatabasePort = "1";  // nothing listens there

// ---- One log line ------------------------------------------------------------------

// Every field is captured as written; the colour codes are optional so that one expression
// reads plain and coloured lines alike.
const std::regex kLineExpression(
    R"(^\[EVENTS\] (\d{4}/\d\d/\d\d - \d\d:\d\d:\d\d) \|(\x1b\[[0-9;]+m)?( *\d+ )(\x1b\[0m)?\| ([^|]+) \| ([^|]+) \|)"
    R"((\x1b\[[0-9;]+m)?( \S+ +)(\x1b\[0m)? (".*")$)");

struct LogLine {
  std::string stamp;
  std::optional<std::string> status_colour, status_reset, method_colour, method_reset;
  std::string status;   // " 404 ": a blank, the status in 3 columns, a blank
  std::string latency;  // right-aligned in 13 characters
  std::string client;   // right-aligned in 15 characters
  std::string method;   // a blank, the method in 7 columns, a blank
  std::string path;     // quoted
};

std::optional<LogLine> ParseLine(const std::string& line) {
  std::smatch m;
  if (!std::regex_match(line, m, kLineExpression)) return std::nullopt;
  auto optional = [&](int i) { return m[i].matched ? std::optional<std::string>(m[i].str()) : std::nullopt; };
  return LogLine{m[1], optional(2), optional(4), optional(7), optional(9),
                 m[3], m[5],        m[6],        m[8],        m[10]};
}

std::size_t Characters(const std::string& utf8) {
  std::size_t n = 0;
  for (unsigned char c : utf8) n += (c & 0xc0) != 0x80;
  return n;
}

std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  return first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// `value` right-aligned in `width` characters, or whole when longer.
std::string RightAligned(const std::string& value, std::size_t width) {
  return std::string(width > Characters(value) ? width - Characters(value) : 0, ' ') + value;
}

// Seconds between the stamp, read as local time in kZone, and now. kStampSkewLimit is far
// below any zone error (a quarter of an hour at least), and far above the time a line can
// take to be written and read on a busy machine.
constexpr long kStampSkewLimit = 300;
long StampSkew(const std::string& dashed_stamp) {
  std::tm t{};
  if (::strptime(dashed_stamp.c_str(), "%Y/%m/%d - %H:%M:%S", &t) == nullptr) return 1'000'000;
  return std::labs(static_cast<long>(::timegm(&t)) - kZoneOffset - static_cast<long>(std::time(nullptr)));
}

// A latency text below one minute, in seconds.
double Seconds(const std::string& text) {
  std::size_t digits = 0;
  const double value = std::stod(text, &digits);
  const std::string unit = text.substr(digits);
  if (unit == "ns") return value / 1e9;
  if (unit == "µs") return value / 1e6;
  if (unit == "ms") return value / 1e3;
  return value;
}

// The checks that hold for every line; `colour` tells whether codes are expected.
void ExpectWellFormed(const LogLine& l, bool colour) {
  EXPECT_LE(StampSkew(l.stamp), kStampSkewLimit) << l.stamp << " is not the local time of " << kZone;
  EXPECT_EQ(l.status_colour.has_value(), colour);
  EXPECT_EQ(l.status_reset.has_value(), colour);
  EXPECT_EQ(l.method_colour.has_value(), colour);
  EXPECT_EQ(l.method_reset.has_value(), colour);
  if (colour) {
    EXPECT_EQ(*l.status_reset, "\x1b[0m");
    EXPECT_EQ(*l.method_reset, "\x1b[0m");
  }
  // Below a second a measured latency has a unit of its own and at most nine fraction digits.
  static const std::regex kLatency(R"(^(\d+(\.\d{1,9})?(ns|µs|ms|s)|0s)$)");
  EXPECT_TRUE(std::regex_match(Trimmed(l.latency), kLatency)) << l.latency;
  EXPECT_EQ(l.latency, RightAligned(Trimmed(l.latency), 13));
  EXPECT_EQ(l.client, RightAligned(Trimmed(l.client), 15));
  const std::string method = Trimmed(l.method);
  EXPECT_EQ(l.method, " " + method + std::string(method.size() < 7 ? 7 - method.size() : 0, ' ') + " ");
}

// The request-log lines of the service so far.
std::vector<std::string> LogLines(const Service& service) {
  std::vector<std::string> out;
  for (auto& line : service.Lines(Stream::Stdout)) {
    if (line.starts_with("[EVENTS] ")) out.push_back(std::move(line));
  }
  return out;
}

// The lines that show this quoted path.
std::vector<std::string> LinesShowing(const Service& service, const std::string& quoted_path) {
  std::vector<std::string> out;
  for (auto& line : LogLines(service)) {
    if (line.ends_with(" " + quoted_path)) out.push_back(std::move(line));
  }
  return out;
}

// ---- Talking to the service ---------------------------------------------------------

bool ToAddress(const std::string& text, sockaddr_storage& out, socklen_t& length, int port) {
  out = {};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
  if (::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    length = sizeof *v4;
    return true;
  }
  if (::inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    length = sizeof *v6;
    return true;
  }
  return false;
}

// One request from a socket bound to `source`, to `destination`; the request asks for the
// close so that the reply is read to the end of the stream.
Response ExchangeFrom(const std::string& source, const std::string& destination, const std::string& request) {
  sockaddr_storage from{}, to{};
  socklen_t from_length = 0, to_length = 0;
  if (!ToAddress(source, from, from_length, 0) || !ToAddress(destination, to, to_length, kServicePort)) {
    throw HttpError("bad address " + source + " or " + destination);
  }
  const int fd = ::socket(to.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw HttpError("socket failed");
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), from_length) != 0) {
    throw HttpError("cannot bind to " + source + ": " + std::strerror(errno));
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), to_length) != 0) {
    throw HttpError("cannot connect to " + destination + ": " + std::strerror(errno));
  }
  for (std::size_t sent = 0; sent < request.size();) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) throw HttpError("send failed");
    sent += static_cast<std::size_t>(n);
  }
  std::string bytes;
  const auto deadline = std::chrono::steady_clock::now() + kEventBound;
  for (char buffer[4096];;) {
    pollfd p{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) throw HttpError("no reply in time");
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ParseResult parsed = ParseResponse(bytes, false, true);
  if (parsed.state != ParseResult::State::Complete) throw HttpError("incomplete reply: " + bytes);
  return parsed.response;
}

ServiceOptions Options(std::optional<std::string> db_port, const char* mode = "release") {
  ServiceOptions options;
  options.env.Set("EVENTS_MODE", mode).Set("TZ", kZone).Set("PGPORT", db_port.value_or(kNoDatabasePort));
  return options;
}

// ---- The suite ----------------------------------------------------------------------

class RequestLog : public ::testing::Test {
 protected:
  static std::string DbPort() { return std::to_string(EventsCluster().port()); }

  static std::unique_ptr<Service> Start(ServiceOptions options) {
    auto service = std::make_unique<Service>(std::move(options));
    EXPECT_EQ(service->WaitListening(), Service::Readiness::Listening) << service->Stderr();
    return service;
  }

};

struct LineCase {
  const char* name;
  std::string request;  // the bytes sent
  int status;
  std::string method;
  std::string shown;  // the path as the line quotes it
  std::string client = "127.0.0.1";
  Family family = Family::V4;
  std::string source = {};  // bind to this address and connect to `destination` instead
  std::string destination = {};
};

const std::string kJson = R"({"title":"Registro","location":"Sala 2"})";

std::string Request(const std::string& method, const std::string& target, const Headers& headers = {},
                    std::optional<std::string_view> body = std::nullopt) {
  return RequestText(method, target, headers, body);
}

// Sends each case and checks its reply's status and its one line, present as soon as the
// reply has been read.
void RunLineCases(Service& service, const std::vector<LineCase>& cases) {
  const std::size_t lines_before = LogLines(service).size();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool head = c.method == "HEAD";
    const Response r = c.source.empty() ? Exchange(c.request, head, c.family)
                                        : ExchangeFrom(c.source, c.destination, c.request);
    EXPECT_EQ(r.status, c.status);
    const auto lines = LinesShowing(service, c.shown);
    ASSERT_EQ(lines.size(), 1u) << "lines showing " << c.shown << ":\n" << ::testing::PrintToString(LogLines(service));
    const auto line = ParseLine(lines[0]);
    ASSERT_TRUE(line) << lines[0];
    ExpectWellFormed(*line, false);
    EXPECT_EQ(line->status, " " + std::to_string(c.status) + " ");
    EXPECT_EQ(Trimmed(line->client), c.client);
    EXPECT_EQ(Trimmed(line->method), c.method);
  }
  // Nothing else was logged: no second line, no error line.
  EXPECT_EQ(LogLines(service).size(), lines_before + cases.size());
  EXPECT_THAT(service.Stdout(), Not(HasSubstr("Error #")));
}

TEST_F(RequestLog, OneLinePerRequestThatEntersAChain) {
  auto service = Start(Options(DbPort()));
  const std::vector<LineCase> cases = {
      {"listing", Request("GET", "/events"), 200, "GET", R"("/events")"},
      {"listing with a query", Request("GET", "/events?a=1"), 200, "GET", R"("/events?a=1")"},
      {"creation", Request("POST", "/events?created", {{"Content-Type", "application/json"}}, kJson), 201,
       "POST", R"("/events?created")"},
      // A binding error is of another kind than the one the log prints.
      {"undecodable body", Request("POST", "/events?undecodable", {}, "{\"title\":"), 400, "POST",
       R"("/events?undecodable")"},
      {"not found", Request("GET", "/no/such/path"), 404, "GET", R"("/no/such/path")"},
      {"HEAD not found", Request("HEAD", "/head-path"), 404, "HEAD", R"("/head-path")"},
      {"method longer than its column", Request("PROPFIND", "/propfind"), 404, "PROPFIND", R"("/propfind")"},
      {"refused origin", Request("GET", "/events?refused", {{"Origin", kForeign}}), 403, "GET",
       R"("/events?refused")"},
      {"preflight", Request("OPTIONS", "/events?preflight", {{"Origin", kFront}}), 204, "OPTIONS",
       R"("/events?preflight")"},
      // The query is shown raw, the path decoded and escaped.
      {"raw query", Request("GET", "/raw-query?q=%0A&r=%22x%22"), 404, "GET", R"("/raw-query?q=%0A&r=%22x%22")"},
      {"non-printable path",
       Request("GET", "/quoting/%0A%09%00%7F%FF%C0%AF%C2%A0%22%5C%C3%A9%F0%9F%98%80%F3%A0%80%81/end"), 404, "GET",
       R"("/quoting/\n\t\x00\x7f\xff\xc0\xaf\u00a0\"\\)" "\xc3\xa9\xf0\x9f\x98\x80" R"(\U000e0001/end")"},
      // Forwarding headers are nobody's word for the client's address.
      {"forwarding headers", Request("GET", "/forwarded", {{"X-Forwarded-For", "203.0.113.7"}, {"X-Real-IP", "198.51.100.9"}}),
       404, "GET", R"("/forwarded")"},
      {"forwarding headers over IPv6",
       Request("GET", "/forwarded-v6", {{"X-Forwarded-For", "203.0.113.7"}, {"X-Real-IP", "198.51.100.9"}}), 404,
       "GET", R"("/forwarded-v6")", "::1", Family::V6},
      {"another loopback peer", Request("GET", "/peer-127-0-0-9", {{"X-Real-IP", "127.0.0.1"}, {"Connection", "close"}}),
       404, "GET", R"("/peer-127-0-0-9")", "127.0.0.9", Family::V4, "127.0.0.9", "127.0.0.1"},
      {"IPv4 through the IPv6 socket", Request("GET", "/v4-mapped", {{"Connection", "close"}}), 404, "GET",
       R"("/v4-mapped")", "127.0.0.1", Family::V4, "::ffff:127.0.0.1", "::ffff:127.0.0.1"},
  };
  RunLineCases(*service, cases);
}

TEST_F(RequestLog, DatabaseDownIsLoggedWithTheHandlersStatus) {
  auto service = Start(Options(std::nullopt));
  RunLineCases(*service, {
                             {"listing", Request("GET", "/events?down-get"), 500, "GET", R"("/events?down-get")"},
                             {"creation", Request("POST", "/events?down-post", {}, kJson), 500, "POST",
                              R"("/events?down-post")"},
                         });
}

// An address longer than its column is written whole, in its shortest form.
TEST_F(RequestLog, LongIpv6PeerIsWrittenWhole) {
  if (std::system("ip -6 addr add fd00:1234:5678:9abc:0:0:0:1/128 dev lo nodad 2>/dev/null") != 0) {
    GTEST_SKIP() << "cannot add an IPv6 address to the sandbox's loopback";
  }
  auto service = Start(Options(std::nullopt));
  RunLineCases(*service, {{"long IPv6 peer", Request("GET", "/long-v6", {{"Connection", "close"}}), 404, "GET",
                           R"("/long-v6")", "fd00:1234:5678:9abc::1", Family::V6, "fd00:1234:5678:9abc::1", "::1"}});
}

TEST_F(RequestLog, NoLineForRedirectsAndTheServersOwnReplies) {
  auto service = Start(Options(DbPort()));
  struct Silent {
    const char* name;
    std::string request;
    std::string status_line;
  };
  const Silent cases[] = {
      {"GET redirect", Request("GET", "/events/?silent-1"), "HTTP/1.1 301 Moved Permanently"},
      {"POST redirect", Request("POST", "/events/?silent-2", {}, kJson), "HTTP/1.1 307 Temporary Redirect"},
      {"missing Host", "GET /silent-3 HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request: missing required Host header"},
      {"head too large", Request("GET", "/silent-4", {{"X-Pad", std::string(1'052'700, 'p')}}),
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"HTTP/2 line", "GET /silent-5 HTTP/2.0\r\nHost: localhost\r\n\r\n",
       "HTTP/1.1 505 HTTP Version Not Supported: unsupported protocol version"},
      {"OPTIONS *", Request("OPTIONS", "*", {{"Origin", kFront}}), "HTTP/1.1 200 OK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Connection conn;
    conn.Send(c.request);
    EXPECT_EQ(conn.ReadResponse().status_line, c.status_line);
  }
  // Lines are written before their replies, so a marker answered after all of them would
  // come after any line they had written.
  EXPECT_EQ(Get("/marker").status, 404);
  ASSERT_TRUE(service->WaitForText(Stream::Stdout, "\"/marker\""));
  const auto lines = LogLines(*service);
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
  EXPECT_THAT(lines[0], HasSubstr("\"/marker\""));
}

// Lines of requests served at the same moment never mix, however long they are.
TEST_F(RequestLog, ConcurrentLinesStayWhole) {
  auto service = Start(Options(std::nullopt));
  constexpr int kClients = 16, kEach = 25;
  const std::string pad(6000, 'x');
  std::vector<std::string> expected;
  for (int c = 0; c < kClients; ++c) {
    for (int i = 0; i < kEach; ++i) {
      expected.push_back("\"/together/" + std::to_string(c) + "/" + std::to_string(i) + "/" + pad + "\"");
    }
  }
  {
    std::vector<std::jthread> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([c, &pad] {
        Connection conn;
        for (int i = 0; i < kEach; ++i) {
          conn.Send(RequestText("GET", "/together/" + std::to_string(c) + "/" + std::to_string(i) + "/" + pad));
          conn.ReadResponse();
        }
      });
    }
  }
  std::vector<std::string> shown;
  for (const auto& line : service->Lines(Stream::Stdout)) {
    if (line.starts_with("\xf0\x9f\x93\xa6 ")) continue;  // the start-up line
    ASSERT_TRUE(line.starts_with("[EVENTS] ")) << line.substr(0, 200);
    const auto quote = line.find(" \"/");
    ASSERT_NE(quote, std::string::npos) << line.substr(0, 200);
    EXPECT_THAT(line.substr(0, quote), ::testing::EndsWith("| GET     "));
    shown.push_back(line.substr(quote + 1));
  }
  std::sort(shown.begin(), shown.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(shown.size(), expected.size());
  EXPECT_TRUE(shown == expected) << "the lines do not show each request once";
}

// ---- When the line is written ------------------------------------------------------

// The service with standard output on a pipe of one page that the test drains by hand: once
// the test has filled it, the service's next write to standard output waits until the test
// drains it, so whatever the service does after that write cannot be seen before.
class PipedService {
 public:
  explicit PipedService(const Environment& env) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    read_fd_ = fds[0];
    ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
    const std::vector<std::string> entries = env.Entries();
    std::vector<char*> envp;
    for (const auto& e : entries) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const std::string binary = SERVICE_BINARY;
    char* argv[] = {const_cast<char*>(binary.c_str()), nullptr};
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(fds[1], STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      ::execve(argv[0], argv, envp.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    ::fcntl(read_fd_, F_SETFL, O_NONBLOCK);
    // A description of its own on the same pipe: non-blocking for the test, while the
    // service's stays blocking.
    fill_fd_ = ::open(("/proc/self/fd/" + std::to_string(read_fd_)).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fill_fd_ < 0) throw std::runtime_error("cannot open the pipe for writing");
  }
  ~PipedService() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::close(fill_fd_);
    ::close(read_fd_);
  }

  bool WaitListening() {
    return Eventually([this] {
      Drain();
      try {
        Connection probe;
        return true;
      } catch (const HttpError&) {
        return false;
      }
    });
  }
  // Whatever the service has written since the last drain, the filler left out.
  std::string Drain() {
    char buffer[4096];
    for (ssize_t n; (n = ::read(read_fd_, buffer, sizeof buffer)) > 0;) {
      for (ssize_t i = 0; i < n; ++i) {
        if (buffer[i] != '\x01') output_.push_back(buffer[i]);
      }
    }
    return output_;
  }
  // Until `text` has been written, draining meanwhile.
  bool WaitForText(const std::string& text) {
    return Eventually([&] { return Drain().find(text) != std::string::npos; });
  }
  // Until a thread of the service waits in a write to its standard output, which only a
  // full pipe makes it do.
  bool WaitBlockedWriting() const {
    const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
    return Eventually([&] {
      std::error_code ec;
      for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
        // The call a thread is in and its arguments: "1 0x1 ..." is write(1, ...).
        std::ifstream in(task.path() / "syscall");
        std::string number, fd;
        if (in >> number >> fd && number == "1" && fd == "0x1") return true;
      }
      return false;
    });
  }
  // Fills the pipe to the brim.
  void Fill() {
    const std::string filler(4096, '\x01');
    while (::write(fill_fd_, filler.data(), 1) == 1) {
    }
  }

 private:
  pid_t pid_ = -1;
  int read_fd_ = -1;
  int fill_fd_ = -1;
  std::string output_;
};

TEST_F(RequestLog, LineIsWrittenBeforeTheReplyGoesOut) {
  Environment env = Options(DbPort()).env;
  env.Set("TERM", "xterm");  // a pipe is no terminal
  PipedService service(env);
  ASSERT_TRUE(service.WaitListening());
  struct Held {
    std::string request;
    int status;
    std::string shown;
  };
  const Held cases[] = {
      {Request("GET", "/held-1"), 404, "\"/held-1\""},
      {Request("POST", "/events?held-2", {}, kJson), 201, "\"/events?held-2\""},
      {Request("OPTIONS", "/held-3", {{"Origin", kFront}}), 204, "\"/held-3\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    service.Drain();
    service.Fill();
    Connection conn;
    conn.Send(c.request);
    // A reply written before the line would be here by the time the line's write blocks.
    ASSERT_TRUE(service.WaitBlockedWriting());
    EXPECT_EQ(conn.ReadAvailable(0ms), "") << "the reply went out before the log line";
    // Draining lets the held write through, and the reply follows it.
    service.Drain();
    EXPECT_EQ(conn.ReadResponse().status, c.status);
    ASSERT_TRUE(service.WaitForText(c.shown));
    EXPECT_EQ(CountOf(service.Drain(), c.shown), 1);
  }
  EXPECT_THAT(service.Drain(), Not(HasSubstr("\x1b")));
}

// ---- Errors of the private kind ------------------------------------------------------

// A connection to the events database that holds the table locked until it is destroyed.
class TableLock {
 public:
  explicit TableLock(const PgCluster& cluster) : session_(cluster, "tarvelin_db") {
    session_.Sql("BEGIN; LOCK TABLE events IN ACCESS EXCLUSIVE MODE");
  }

 private:
  PgSession session_;  // the transaction ends with the connection
};

// A listing longer than the reply buffer goes out while the handler writes it; when the
// client has reset the connection by then, the failed write shows under the line.
TEST_F(RequestLog, FailedReplyWriteIsPrintedUnderTheLine) {
  EventsCluster().Sql("INSERT INTO events (title, description, location, date) "
                "SELECT repeat('t', 100), 'd', 'l', '2025-01-01' FROM generate_series(1, 40)",
                "tarvelin_db");
  auto service = Start(Options(DbPort()));
  auto waiting_queries = [] {
    return EventsCluster().Sql("SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock'").at(0).at(0);
  };
  {
    auto lock = std::make_unique<TableLock>(EventsCluster());
    Connection conn;
    conn.Send(RequestText("GET", "/events?reset"));
    // The handler's query waits on the lock: the request has been read.
    ASSERT_TRUE(Eventually([&] { return waiting_queries() == std::optional<std::string>("1"); }));
    const linger reset{1, 0};
    ::setsockopt(conn.Fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    conn.Close();
    // The lock stays a while longer, which the line's latency must show.
    std::this_thread::sleep_for(300ms);
  }
  ASSERT_TRUE(service->WaitForText(Stream::Stdout, "Error #01: "));
  const auto lines = service->Lines(Stream::Stdout);
  std::size_t at = 0;
  while (at < lines.size() && !lines[at].ends_with("\"/events?reset\"")) ++at;
  ASSERT_LT(at + 1, lines.size()) << service->Stdout();
  const auto line = ParseLine(lines[at]);
  ASSERT_TRUE(line) << lines[at];
  ExpectWellFormed(*line, false);
  EXPECT_EQ(line->status, " 200 ");
  // The latency covers the whole chain, the wait on the lock included.
  EXPECT_GE(Seconds(Trimmed(line->latency)), 0.3) << line->latency;
  EXPECT_THAT(lines[at + 1], ::testing::MatchesRegex("Error #01: .+"));
  std::string text = lines[at + 1];
  for (auto& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_THAT(text, ::testing::AnyOf(HasSubstr("reset"), HasSubstr("broken pipe")));
  EXPECT_EQ(CountOf(service->Stdout(), "Error #"), 1);
  EXPECT_THAT(service->Stdout(), Not(HasSubstr("Meta: ")));
  // The service goes on.
  EXPECT_EQ(Get("/after-reset").status, 404);
}

// ---- Colour -------------------------------------------------------------------------

struct ColourCase {
  const char* name;
  std::string method;
  std::string target;
  Headers headers;
  std::optional<std::string> body;
  int status;
  std::string status_colour;
  std::string method_colour;
};

TEST_F(RequestLog, ColoursOnATerminalFollowTheStatusAndTheMethod) {
  ServiceOptions options = Options(DbPort());
  options.stdout_terminal = true;  // and TERM unset
  auto service = Start(std::move(options));
  const std::string reset = "\x1b[0m";
  const ColourCase cases[] = {
      {"listing", "GET", "/events?c=1", {}, std::nullopt, 200, "\x1b[97;42m", "\x1b[97;44m"},
      {"creation", "POST", "/events?c=2", {}, kJson, 201, "\x1b[97;42m", "\x1b[97;46m"},
      {"undecodable", "POST", "/events?c=3", {}, "[", 400, "\x1b[90;43m", "\x1b[97;46m"},
      {"preflight", "OPTIONS", "/c-4", {{"Origin", kFront}}, std::nullopt, 204, "\x1b[97;42m", "\x1b[90;47m"},
      {"refused", "GET", "/c-5", {{"Origin", kForeign}}, std::nullopt, 403, "\x1b[90;43m", "\x1b[97;44m"},
      {"PUT", "PUT", "/c-6", {}, std::nullopt, 404, "\x1b[90;43m", "\x1b[90;43m"},
      {"DELETE", "DELETE", "/c-7", {}, std::nullopt, 404, "\x1b[90;43m", "\x1b[97;41m"},
      {"PATCH", "PATCH", "/c-8", {}, std::nullopt, 404, "\x1b[90;43m", "\x1b[97;42m"},
      {"HEAD", "HEAD", "/c-9", {}, std::nullopt, 404, "\x1b[90;43m", "\x1b[97;45m"},
      {"lower-case method", "get", "/c-10", {}, std::nullopt, 404, "\x1b[90;43m", reset},
      {"unknown method", "PROPFIND", "/c-11", {}, std::nullopt, 404, "\x1b[90;43m", reset},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Response r = Exchange(RequestText(c.method, c.target, c.headers, c.body), c.method == "HEAD");
    EXPECT_EQ(r.status, c.status);
    const std::string shown = "\"" + c.target + "\"";
    ASSERT_TRUE(service->WaitForText(Stream::Stdout, shown));
    const auto lines = LinesShowing(*service, shown);
    ASSERT_EQ(lines.size(), 1u);
    const auto line = ParseLine(lines[0]);
    ASSERT_TRUE(line) << ::testing::PrintToString(lines[0]);
    ExpectWellFormed(*line, true);
    EXPECT_EQ(line->status_colour.value_or(""), c.status_colour);
    EXPECT_EQ(line->method_colour.value_or(""), c.method_colour);
    if (c.method == "GET" || c.method == "POST") {
      EXPECT_EQ(CountOf(lines[0], "\x1b["), 4);
      EXPECT_EQ(CountOf(lines[0], reset), 2);
    }
  }
}

struct TermCase {
  const char* name;
  bool terminal;
  std::optional<std::string> term;
  bool colour;
};

class ColourDecision : public RequestLog, public ::testing::WithParamInterface<TermCase> {};

// Without a database the listing fails with 500, which has a colour of its own.
TEST_P(ColourDecision, TermAndTerminalDecide) {
  const TermCase& c = GetParam();
  ServiceOptions options = Options(std::nullopt);
  options.stdout_terminal = c.terminal;
  if (c.term) options.env.Set("TERM", *c.term);
  auto service = Start(std::move(options));
  EXPECT_EQ(Get("/events?term").status, 500);
  EXPECT_EQ(Post("/term", "").status, 404);
  ASSERT_TRUE(service->WaitForText(Stream::Stdout, "\"/term\""));
  const auto listing = LinesShowing(*service, "\"/events?term\"");
  const auto missing = LinesShowing(*service, "\"/term\"");
  ASSERT_EQ(listing.size(), 1u);
  ASSERT_EQ(missing.size(), 1u);
  for (const auto& text : {listing[0], missing[0]}) {
    const auto line = ParseLine(text);
    ASSERT_TRUE(line) << ::testing::PrintToString(text);
    ExpectWellFormed(*line, c.colour);
    EXPECT_EQ(CountOf(text, "\x1b["), c.colour ? 4 : 0);
  }
  if (c.colour) {
    EXPECT_EQ(ParseLine(listing[0])->status_colour, "\x1b[97;41m");
    EXPECT_EQ(ParseLine(missing[0])->method_colour, "\x1b[97;46m");
  }
  if (!c.colour) {
    EXPECT_THAT(service->Stdout(), Not(HasSubstr("\x1b")));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ColourDecision,
    ::testing::Values(TermCase{"TerminalTermUnset", true, std::nullopt, true},
                      TermCase{"TerminalXterm", true, "xterm", true},
                      TermCase{"TerminalTermEmpty", true, "", true},
                      TermCase{"TerminalDumbInCapitals", true, "DUMB", true},
                      TermCase{"TerminalDumb", true, "dumb", false},
                      TermCase{"FileTermUnset", false, std::nullopt, false},
                      TermCase{"FileXterm", false, "xterm", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace testsupport
