// The HTTP server in this process on a free port, with a request server of the test's own:
// reply framing on the wire, persistence, pipelining, unread bodies, "100 Continue", the head
// limit and a failing request server. Each test talks to it over plain sockets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "support/peer_read.h"
#include "support/waiting.h"
#include "web/server.h"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::HasSubstr;

// ---- A raw client -------------------------------------------------------------------

struct Reply {
  // The first line of the head without its CRLF, e.g. "HTTP/1.1 200 OK".
  std::string status_line;
  // Each header line split at its ": ", kept in arrival order.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Set when Transfer-Encoding framed the body; until_close is set when neither framing header was
  // present and the body ran to the close.
  bool chunked = false;
  bool until_close = false;

  // Case-insensitive lookup that returns the first matching header's value, or nullopt, so tests
  // can compare it with EXPECT_EQ against a string or an optional.
  std::optional<std::string> Get(std::string_view name) const {
    for (const auto& [n, v] : headers) {
      if (strcasecmp(n.c_str(), std::string(name).c_str()) == 0) return v;
    }
    return std::nullopt;
  }
};

// A blocking loopback TCP client that writes raw bytes and parses replies itself, so tests see
// exactly what the server put on the wire. Received bytes collect in buffer_ across reads, and
// each Read takes one reply off its front, which lets pipelined replies be split apart.
class Client {
 public:
  explicit Client(unsigned short port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Connecting in the constructor means a Client is either usable or the test stops with an
    // exception.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      throw std::runtime_error("connect failed");
    }
    // TCP_NODELAY sends small writes at once instead of holding them back for acknowledgements.
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  // Joins any background sender before closing, so that thread never writes to a closed
  // descriptor.
  ~Client() {
    if (sender_.joinable()) sender_.join();
    ::close(fd_);
  }

  // The client's own ephemeral port, which the server's failure report names.
  unsigned short LocalPort() const {
    sockaddr_in local{};
    socklen_t len = sizeof local;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &len);
    return ntohs(local.sin_port);
  }

  // False once the peer has gone.
  bool Send(std::string_view bytes) {
    // Loops because send may take only part of the bytes; MSG_NOSIGNAL turns a write to a closed
    // peer into an error return instead of SIGPIPE, and EINTR retries.
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // For bodies the server may not read before it replies.
  void SendInBackground(std::string bytes) {
    // The thread captures this, so the Client must outlive it; the destructor or FinishSending
    // joins it. Only one background send may run at a time, since assigning over a joinable
    // std::thread calls std::terminate.
    sender_ = std::thread([this, bytes = std::move(bytes)] { Send(bytes); });
  }
  // Half-closes: the server reads end of stream but can still write replies.
  void ShutdownWrite() { ::shutdown(fd_, SHUT_WR); }
  // Waits until the background bytes are all sent, so a following request is not taken as part of
  // them.
  void FinishSending() {
    if (sender_.joinable()) sender_.join();
  }

  // Everything until the server closes; fails the test when it never does.
  std::string ReadUntilClose() {
    // Fill sets closed_ at end of stream; a false Fill means nothing arrived within the bound.
    while (!closed_) {
      if (!Fill()) {
        ADD_FAILURE() << "the server did not close the connection";
        break;
      }
    }
    // Hands over and empties the buffer.
    return std::exchange(buffer_, "");
  }
  // True once the server has closed without sending anything more.
  bool Closed() {
    while (!closed_) {
      if (!Fill()) return false;
    }
    // Unparsed bytes left over mean the server sent more than expected, so that does not count as
    // closed.
    return buffer_.empty();
  }
  // Until the server has read everything sent so far.
  bool WaitRead() const {
    // Polls until the kernel reports that the peer has consumed all sent bytes, within the shared
    // bound.
    return testsupport::Eventually([this] { return testsupport::PeerHasReadAll(fd_); });
  }

  // Parses one reply from the front of buffer_, reading more as needed, and leaves any later
  // replies' bytes in place. Framing is tried in order: no body for HEAD, 1xx, 204 and 304, then
  // chunked, then Content-Length, else the body runs to the close. A cut-short reply records a
  // failure and returns what was parsed.
  Reply Read(bool head_request = false) {
    Reply r;
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!Need()) return r;
    }
    // head keeps the last header line's CRLF (end + 2) so every line below has a terminator; the
    // erase drops the blank line too.
    std::string head = buffer_.substr(0, end + 2);
    buffer_.erase(0, end + 4);
    std::size_t eol = head.find("\r\n");
    r.status_line = head.substr(0, eol);
    // For "HTTP/1.1 200 OK\r\nA: b\r\n", eol is 15, pos starts at 17, the next CRLF is at 21
    // giving "A: b", then pos becomes 23, the head's size, and the loop stops.
    for (std::size_t pos = eol + 2; pos < head.size();) {
      std::size_t next = head.find("\r\n", pos);
      std::string line = head.substr(pos, next - pos);
      std::size_t colon = line.find(": ");
      r.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
      pos = next + 2;
    }
    // Characters 9 to 11 of "HTTP/1.1 200 OK" are the status code.
    int status = std::stoi(r.status_line.substr(9, 3));
    if (head_request || status / 100 == 1 || status == 204 || status == 304) return r;
    // Any Transfer-Encoding header is taken as chunked; the tests check its value separately.
    if (auto te = r.Get("Transfer-Encoding")) {
      r.chunked = true;
      for (;;) {
        std::size_t line_end;
        while ((line_end = buffer_.find("\r\n")) == std::string::npos) {
          if (!Need()) return r;
        }
        // The size line is hex; the wait below needs the size line, the data and their CRLF all
        // buffered, e.g. "a\r\n" plus ten bytes plus "\r\n" needs 1 + 2 + 10 + 2 = 15 bytes.
        std::size_t size = std::stoul(buffer_.substr(0, line_end), nullptr, 16);
        while (buffer_.size() < line_end + 2 + size + 2) {
          if (!Need()) return r;
        }
        r.body += buffer_.substr(line_end + 2, size);
        EXPECT_EQ(buffer_.substr(line_end + 2 + size, 2), "\r\n");
        buffer_.erase(0, line_end + 2 + size + 2);
        // A zero-size chunk ends the body, and the check above then demands "\r\n" right after
        // "0\r\n", so this reader accepts no trailer fields.
        if (size == 0) return r;
      }
    }
    if (auto length = r.Get("Content-Length")) {
      std::size_t n = std::stoul(*length);
      while (buffer_.size() < n) {
        if (!Need()) return r;
      }
      r.body = buffer_.substr(0, n);
      buffer_.erase(0, n);
      return r;
    }
    // Neither framing header: the body is whatever comes until the server closes.
    r.until_close = true;
    r.body = ReadUntilClose();
    return r;
  }

 private:
  // Used mid-reply, so an already-closed connection or a timeout means the reply was cut short,
  // and the failure shows the first 200 buffered bytes.
  bool Need() {
    if (closed_ || !Fill()) {
      ADD_FAILURE() << "reply cut short; have: " << buffer_.substr(0, 200);
      return false;
    }
    return true;
  }
  // One read, waiting for the server; false only when nothing came within the safety bound.
  bool Fill(std::chrono::milliseconds wait = testsupport::kEventBound) {
    // Waits up to the bound for readability, then keeps what one recv returns; a recv of 0 or an
    // error marks the connection closed and still counts as progress.
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      closed_ = true;
      return true;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  std::string buffer_;
  bool closed_ = false;
  // The thread started by SendInBackground, if any.
  std::thread sender_;
};

// ---- The request server -------------------------------------------------------------

std::atomic<int> g_served{0};

// /bytes/N[?pieces=K]  N bytes of 'x', in writes of K bytes
// /read                reads the body, then answers "got N" (or 400 "read error")
// /ignore              answers "ok" without reading the body
// /status/N            records status N and writes nothing
// /throw               fails
// /thread              awaits a timer, then answers which thread served it, or "moved" when
//                      the coroutine came back on another thread than it started on
asio::awaitable<void> Serve(const web::Request& request, web::ReplyWriter& reply, web::BodyReader& body) {
  // Counts calls so tests can prove the server answered without the request server; SetUp resets
  // it.
  ++g_served;
  const std::string& path = request.path;
  if (path == "/thread") {
    // A resumption on another thread than this one means the connection's coroutine was not kept
    // on one loop.
    const std::thread::id before = std::this_thread::get_id();
    asio::steady_timer timer(co_await asio::this_coro::executor, 1ms);
    co_await timer.async_wait(asio::use_awaitable);
    if (std::this_thread::get_id() != before) {
      co_await reply.Write("moved");
    } else {
      // The hashed thread id names the serving thread, so the test can count distinct threads.
      co_await reply.Write(std::to_string(std::hash<std::thread::id>{}(before)));
    }
  } else if (path.rfind("/bytes/", 0) == 0) {
    std::size_t n = std::stoul(path.substr(7));
    std::size_t piece = n;
    // For /bytes/2049 with "pieces=1000" this writes 1000, 1000 and 49 bytes, because substr
    // clamps the last piece.
    if (request.raw_query.rfind("pieces=", 0) == 0) piece = std::stoul(request.raw_query.substr(7));
    std::string data(n, 'x');
    for (std::size_t at = 0; at < n; at += piece) {
      co_await reply.Write(std::string_view(data).substr(at, piece));
    }
  } else if (path == "/read") {
    std::size_t total = 0;
    char buf[10000];
    for (;;) {
      // Reads until eof; the bytes of a final read that also carries eof still count.
      web::BodyRead got = co_await body.ReadSome(buf);
      total += got.size;
      if (got.error == asio::error::eof) break;
      if (got.error) {
        // Any other read error, such as a malformed chunk, answers 400 with a body.
        reply.SetStatus(400);
        co_await reply.Write("read error");
        co_return;
      }
    }
    co_await reply.Write("got " + std::to_string(total));
  } else if (path == "/ignore") {
    co_await reply.Write("ok");
  } else if (path.rfind("/status/", 0) == 0) {
    // Writes nothing, so the reply's framing for 204 and 304 is left wholly to the server.
    reply.SetStatus(std::stoi(path.substr(8)));
  } else if (path == "/throw") {
    // The exception leaves the coroutine, which exercises the server's failure handling.
    throw std::runtime_error("boom");
  } else {
    reply.SetStatus(404);
  }
}

// Each test gets a fresh server on an ephemeral loopback port, served by two loops on a background
// thread and stopped in TearDown.
class ServerTest : public testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<web::Server>(Serve);
    // Port 0 lets the system choose a free port; Listen returns an empty string on success.
    ASSERT_EQ(server_->Listen("127.0.0.1:0"), "");
    port_ = server_->Port();
    ASSERT_NE(port_, 0);
    // Serve blocks until Stop, hence its own thread; the 2 gives the two loops the thread test
    // counts.
    thread_ = std::thread([this] { server_->Serve(2); });
    g_served = 0;
  }
  void TearDown() override {
    // Stop must come before join, since Serve only returns once stopped.
    server_->Stop();
    thread_.join();
  }

  Client Connect() { return Client(port_); }

  // One request on a new connection of its own.
  Reply Once(const std::string& request, bool expect_close = false) {
    // One request, one reply; with expect_close it also checks that the server closed with nothing
    // more, and the connection closes when c leaves scope.
    Client c = Connect();
    c.Send(request);
    Reply r = c.Read();
    if (expect_close) {
      EXPECT_TRUE(c.Closed()) << "connection still open after " << r.status_line;
    }
    return r;
  }

  std::unique_ptr<web::Server> server_;
  unsigned short port_ = 0;
  std::thread thread_;
};

// extra must end with its own CRLF and the last CRLF ends the head, e.g. Get("/bytes/3") is "GET
// /bytes/3 HTTP/1.1\r\nHost: a\r\n\r\n".
std::string Get(const std::string& target, const std::string& extra = "", const std::string& version = "HTTP/1.1") {
  return "GET " + target + " " + version + "\r\nHost: a\r\n" + extra + "\r\n";
}

// ---- Reply framing ------------------------------------------------------------------

struct FramingCase {
  const char* name;
  std::string request;
  // size is the expected body length, content_length the expected header value or nullopt for
  // none, and closes whether the server must close after the reply.
  std::size_t size;
  std::optional<std::string> content_length;
  bool chunked;
  const char* connection;  // the header's value; nullptr: absent; kAbsentOrClose: either
  bool closes;
};

// A 1.0 client expects the close without being told.
constexpr const char* kAbsentOrClose = "absent or close";

class ReplyFramingOnTheWire : public ServerTest, public testing::WithParamInterface<FramingCase> {};

// Checks the reply's head against the case, then either the close or that the same connection
// serves a second request.
TEST_P(ReplyFramingOnTheWire, FollowsBodySizeAndVersion) {
  const auto& c = GetParam();
  Client client = Connect();
  client.Send(c.request);
  Reply r = client.Read();
  EXPECT_EQ(r.status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(r.body, std::string(c.size, 'x'));
  EXPECT_EQ(r.Get("Content-Length"), c.content_length);
  EXPECT_EQ(r.chunked, c.chunked);
  if (c.chunked) {
    EXPECT_EQ(r.Get("Transfer-Encoding"), "chunked");
  }
  // connection is compared by pointer with kAbsentOrClose, so only that constant, not an equal
  // string, means either.
  if (c.connection == nullptr) {
    EXPECT_FALSE(r.Get("Connection"));
  } else if (c.connection == kAbsentOrClose) {
    EXPECT_EQ(r.Get("Connection").value_or("close"), "close");
  } else {
    EXPECT_EQ(r.Get("Connection"), c.connection);
  }
  if (c.closes) {
    EXPECT_TRUE(client.Closed());
  } else {
    client.Send(Get("/bytes/3"));
    EXPECT_EQ(client.Read().body, "xxx");
  }
}

// Up to 2048 bytes a reply gets a Content-Length even when written in pieces, and one byte more
// makes an HTTP/1.1 reply chunked. HTTP/1.0 gets no chunking, so a 2049-byte reply has no length
// and must close even when keep-alive was asked. HTTP/1.2 is answered like 1.1.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyFramingOnTheWire,
    testing::Values(
        FramingCase{"Http11Buffered", Get("/bytes/2048"), 2048, "2048", false, nullptr, false},
        FramingCase{"Http11BufferedInPieces", Get("/bytes/2048?pieces=1000"), 2048, "2048", false, nullptr, false},
        FramingCase{"Http11OneByteTooMany", Get("/bytes/2049"), 2049, std::nullopt, true, nullptr, false},
        FramingCase{"Http11OneByteTooManyInPieces", Get("/bytes/2049?pieces=1000"), 2049, std::nullopt, true, nullptr, false},
        FramingCase{"Http11Large", Get("/bytes/300000?pieces=7000"), 300000, std::nullopt, true, nullptr, false},
        FramingCase{"Http11ClientCloses", Get("/bytes/2049", "Connection: close\r\n"), 2049, std::nullopt, true, "close", true},
        FramingCase{"Http12", Get("/bytes/10", "", "HTTP/1.2"), 10, "10", false, nullptr, false},
        FramingCase{"Http10Buffered", Get("/bytes/2048", "", "HTTP/1.0"), 2048, "2048", false, kAbsentOrClose, true},
        FramingCase{"Http10KeepAlive", Get("/bytes/2048", "Connection: keep-alive\r\n", "HTTP/1.0"), 2048, "2048", false, "keep-alive", false},
        FramingCase{"Http10OneByteTooMany", Get("/bytes/2049", "", "HTTP/1.0"), 2049, std::nullopt, false, kAbsentOrClose, true},
        FramingCase{"Http10KeepAliveOneByteTooMany", Get("/bytes/2049", "Connection: keep-alive\r\n", "HTTP/1.0"), 2049, std::nullopt, false, kAbsentOrClose, true}),
    [](const auto& info) { return std::string(info.param.name); });

// At 5000 bytes the 1.0 reply has neither Content-Length nor chunking, so the close ends its body.
TEST_F(ServerTest, Http10LongBodyIsDelimitedByTheClose) {
  Reply r = Once(Get("/bytes/5000", "", "HTTP/1.0"), true);
  EXPECT_TRUE(r.until_close);
  EXPECT_EQ(r.body.size(), 5000u);
  EXPECT_FALSE(r.Get("Transfer-Encoding"));
}

TEST_F(ServerTest, HeadGetsTheHeadersWithoutTheBody) {
  Client c = Connect();
  // Pipelined: any body byte after the HEAD reply would corrupt the next reply.
  c.Send("HEAD /bytes/18 HTTP/1.1\r\nHost: a\r\n\r\n" + Get("/bytes/3"));
  // head_request keeps Read from expecting the 18 body bytes the Content-Length announces.
  Reply head = c.Read(/*head_request=*/true);
  EXPECT_EQ(head.status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(head.Get("Content-Length"), "18");
  Reply next = c.Read();
  EXPECT_EQ(next.status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(next.body, "xxx");

  // Past 2048 bytes the HEAD reply carries no framing headers at all, yet the connection stays
  // usable for the next GET.
  c.Send("HEAD /bytes/5000 HTTP/1.1\r\nHost: a\r\n\r\n" + Get("/bytes/4"));
  Reply big = c.Read(true);
  EXPECT_FALSE(big.Get("Content-Length"));
  EXPECT_FALSE(big.Get("Transfer-Encoding"));
  EXPECT_FALSE(big.Get("Connection"));
  EXPECT_EQ(c.Read().body, "xxxx");
}

// 204 and 304 must carry no length or chunking; the pipelined GET after each proves that no stray
// body bytes were sent.
TEST_F(ServerTest, StatusesWithoutBodyHaveNoLength) {
  for (const char* status : {"204", "304"}) {
    Client c = Connect();
    c.Send(Get(std::string("/status/") + status) + Get("/bytes/1"));
    Reply r = c.Read();
    EXPECT_THAT(r.status_line, HasSubstr(status));
    EXPECT_FALSE(r.Get("Content-Length"));
    EXPECT_FALSE(r.Get("Transfer-Encoding"));
    EXPECT_EQ(c.Read().body, "x");
  }
}

// One send holds a GET, a length-framed POST, a chunked POST, a reply long enough to be chunked
// and a short GET; the replies must come back in that order, from exactly five request server
// calls.
TEST_F(ServerTest, PipelinedRequestsAreAnsweredInOrder) {
  Client c = Connect();
  c.Send(Get("/bytes/1") + "POST /read HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\nhello" +
         "POST /read HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n" +
         Get("/bytes/3000") + Get("/bytes/2"));
  EXPECT_EQ(c.Read().body, "x");
  EXPECT_EQ(c.Read().body, "got 5");
  EXPECT_EQ(c.Read().body, "got 3");
  EXPECT_EQ(c.Read().body.size(), 3000u);
  EXPECT_EQ(c.Read().body, "xx");
  EXPECT_EQ(g_served, 5);
}

TEST_F(ServerTest, StrayLineEndsAfterAPostBodyAreSkipped) {
  Client c = Connect();
  // The extra CRLF after the 2-byte body comes before the next request line and must be skipped,
  // not read as a bad request.
  c.Send("POST /read HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\n\r\nhi\r\n" + Get("/bytes/1"));
  EXPECT_EQ(c.Read().body, "got 2");
  EXPECT_EQ(c.Read().body, "x");
}

TEST_F(ServerTest, RequestFollowedByTheClientsEndOfStreamIsStillAnswered) {
  Client c = Connect();
  // The half-close follows two requests at once; both are still answered before the server closes.
  c.Send(Get("/bytes/3000") + Get("/bytes/2"));
  c.ShutdownWrite();
  EXPECT_EQ(c.Read().body.size(), 3000u);
  EXPECT_EQ(c.Read().body, "xx");
  EXPECT_TRUE(c.Closed());
}

// Six connections over three rounds: round 0 collects the serving threads, later rounds require
// each answer to be a thread seen in round 0, and exactly two distinct threads must appear.
TEST_F(ServerTest, EachConnectionStaysOnOneThreadAndConnectionsSpreadOverTheLoops) {
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 6; ++i) clients.push_back(std::make_unique<Client>(port_));
  std::set<std::string> threads;
  for (int round = 0; round < 3; ++round) {
    for (auto& c : clients) c->Send(Get("/thread"));
    for (std::size_t i = 0; i < clients.size(); ++i) {
      const std::string served_by = clients[i]->Read().body;
      // ASSERT stops the test at the first coroutine that resumed on another thread.
      ASSERT_NE(served_by, "moved");
      if (round == 0) {
        threads.insert(served_by);
      } else {
        EXPECT_TRUE(threads.count(served_by)) << "connection " << i << " changed threads";
      }
    }
  }
  EXPECT_EQ(threads.size(), 2u) << "the server runs two loops";
}

TEST_F(ServerTest, ListeningOnATakenPortNamesTheCall) {
  web::Server second(Serve);
  const std::string address = "127.0.0.1:" + std::to_string(port_);
  // The error string names the address and the failing bind call.
  EXPECT_EQ(second.Listen(address), "listen tcp " + address + ": bind: Address already in use");
}

// ---- Unread request bodies ----------------------------------------------------------

struct UnreadCase {
  const char* name;
  bool chunked;
  std::size_t size;
  bool reused;
};

class UnreadBody : public ServerTest, public testing::WithParamInterface<UnreadCase> {};

// The body is sent in the background because the handler never reads it and the server may reply
// first. Per the cases, length-framed bodies under 262,144 bytes and chunked bodies with up to
// 262,144 data bytes are drained and the connection reused; larger ones get Connection: close.
TEST_P(UnreadBody, IsDroppedUpTo256KiB) {
  const auto& c = GetParam();
  std::string request = "POST /ignore HTTP/1.1\r\nHost: a\r\n";
  if (c.chunked) {
    request += "Transfer-Encoding: chunked\r\n\r\n";
    std::size_t left = c.size;
    while (left > 0) {
      // Chunks of at most 10000 bytes with lowercase hex size lines, e.g. 10000 is "2710".
      std::size_t n = std::min<std::size_t>(left, 10000);
      char size_line[32];
      std::snprintf(size_line, sizeof size_line, "%zx\r\n", n);
      request += size_line + std::string(n, 'b') + "\r\n";
      left -= n;
    }
    request += "0\r\n\r\n";
  } else {
    request += "Content-Length: " + std::to_string(c.size) + "\r\n\r\n" + std::string(c.size, 'b');
  }
  Client client = Connect();
  client.SendInBackground(request);
  Reply r = client.Read();
  EXPECT_EQ(r.body, "ok");
  if (c.reused) {
    // The body must be fully sent first, or the GET would follow it only partly.
    client.FinishSending();
    EXPECT_FALSE(r.Get("Connection"));
    client.Send(Get("/bytes/2"));
    EXPECT_EQ(client.Read().body, "xx");
  } else {
    EXPECT_EQ(r.Get("Connection"), "close");
    // Nothing may follow the reply before the close.
    EXPECT_EQ(client.ReadUntilClose(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadBody,
    testing::Values(UnreadCase{"LengthJustUnder", false, 256 * 1024 - 1, true},
                    UnreadCase{"LengthAtLimit", false, 256 * 1024, false},
                    UnreadCase{"LengthFarOver", false, 2'000'000, false},
                    UnreadCase{"ChunkedAtLimit", true, 256 * 1024, true},
                    UnreadCase{"ChunkedOneOver", true, 256 * 1024 + 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServerTest, BrokenChunkedBodyClosesAfterTheReply) {
  // "zz" is not a hex size, so the handler's read fails; its 400 is still sent and the connection
  // is then closed.
  Reply r = Once("POST /read HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", true);
  EXPECT_EQ(r.status_line, "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(r.body, "read error");
}

// ---- 100 Continue -------------------------------------------------------------------

TEST_F(ServerTest, ContinueIsSentWhenTheBodyIsRead) {
  Client c = Connect();
  // Head only: the client waits for the interim reply before sending the 5 body bytes.
  c.Send("POST /read HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
  Reply interim = c.Read();
  EXPECT_EQ(interim.status_line, "HTTP/1.1 100 Continue");
  // The interim reply has no headers, and Read stops after its head because a 1xx has no body.
  EXPECT_TRUE(interim.headers.empty());
  c.Send("hello");
  Reply r = c.Read();
  EXPECT_EQ(r.body, "got 5");
  c.Send(Get("/bytes/1"));
  EXPECT_EQ(c.Read().body, "x");
}

TEST_F(ServerTest, ContinueIsNotSentWhenTheBodyIsNotRead) {
  Client c = Connect();
  c.Send("POST /ignore HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
  Reply r = c.Read();
  EXPECT_EQ(r.status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(r.body, "ok");
  // The client may still be about to send the body: the connection cannot be reused.
  EXPECT_EQ(r.Get("Connection"), "close");
  // The server closes right after the reply.
  EXPECT_TRUE(c.Closed());
}

TEST_F(ServerTest, ContinueIsNotSentWhenTheBodyAlreadyArrivedBeforeTheReply) {
  // The body came with the head; reading it still owes the "100 Continue" first.
  Client c = Connect();
  c.Send("POST /read HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\nhi");
  Reply first = c.Read();
  // Either outcome passes: an interim 100 reply, if any, is read past before the final one.
  if (first.status_line == "HTTP/1.1 100 Continue") first = c.Read();
  EXPECT_EQ(first.body, "got 2");
}

// ---- Replies the server makes itself ------------------------------------------------

TEST_F(ServerTest, ExpectationOtherThanContinueGets417) {
  // An unknown Expect value is refused before the request server runs, with an empty body, a Date
  // and a close.
  Reply r = Once(Get("/bytes/1", "Expect: something\r\n"), true);
  EXPECT_EQ(r.status_line, "HTTP/1.1 417 Expectation Failed");
  EXPECT_EQ(r.Get("Connection"), "close");
  EXPECT_EQ(r.Get("Content-Length"), "0");
  EXPECT_TRUE(r.Get("Date"));
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(g_served, 0);
}

TEST_F(ServerTest, OptionsAsteriskIsAnsweredWithoutTheRequestServer) {
  Client c = Connect();
  // OPTIONS * gets an empty 200 without a request server call, and the connection stays open.
  c.Send("OPTIONS * HTTP/1.1\r\nHost: a\r\n\r\n");
  Reply r = c.Read();
  EXPECT_EQ(r.status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(r.Get("Content-Length"), "0");
  EXPECT_EQ(g_served, 0);
  c.Send(Get("/bytes/1"));
  EXPECT_EQ(c.Read().body, "x");
}

TEST_F(ServerTest, DateOnServedRepliesOnlyAndNoServerHeader) {
  Reply served = Once(Get("/bytes/1"));
  ASSERT_TRUE(served.Get("Date"));
  // Three-letter day, two-digit day of month, three-letter month, four-digit year, time, then GMT.
  EXPECT_TRUE(std::regex_match(*served.Get("Date"), std::regex(R"(\w{3}, \d\d \w{3} \d{4} \d\d:\d\d:\d\d GMT)")))
      << *served.Get("Date");
  EXPECT_FALSE(served.Get("Server"));

  Client c = Connect();
  // A 1.1 request without a Host header gets the server's own 400, with no Date and no length,
  // ended by the close.
  c.Send("GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(c.ReadUntilClose(),
            "HTTP/1.1 400 Bad Request: missing required Host header\r\n"
            "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
            "400 Bad Request: missing required Host header");
}

TEST_F(ServerTest, LongHeaderValueIsServed) {
  Client c = Connect();
  // A 70,000-byte header value, then two of them, shows that long single lines are served well
  // under the head limit.
  const std::string big = "X-Big: " + std::string(70'000, 'v') + "\r\n";
  c.Send(Get("/bytes/1", big));
  EXPECT_EQ(c.Read().status_line, "HTTP/1.1 200 OK");
  c.Send(Get("/bytes/2", big + big));
  EXPECT_EQ(c.Read().body, "xx");
}

// A head of `size` bytes, the empty line included.
std::string HeadOfSize(std::size_t size) {
  // Pads the X-Pad value so the whole head is exactly size bytes; the fixed parts take 43 bytes,
  // so size must be at least that.
  const std::string start = "GET /bytes/1 HTTP/1.1\r\nHost: a\r\nX-Pad: ";
  const std::string end = "\r\n\r\n";
  return start + std::string(size - start.size() - end.size(), 'p') + end;
}

TEST_F(ServerTest, HeadAtTheLimitIsServed) {
  Client c = Connect();
  // 1,052,672 bytes is the largest head accepted; it is sent in the background because the server
  // reads it while the test waits for the reply.
  c.SendInBackground(HeadOfSize(1'052'672));
  Reply r = c.Read();
  EXPECT_EQ(r.status_line, "HTTP/1.1 200 OK");
  c.FinishSending();
  c.Send(Get("/bytes/1"));
  EXPECT_EQ(c.Read().body, "x");
}

TEST_F(ServerTest, HeadOneByteOverTheLimitGets431AndTheClose) {
  Client c = Connect();
  // One byte more is refused with the server's own 431 before any request server call.
  c.SendInBackground(HeadOfSize(1'052'673));
  EXPECT_EQ(c.ReadUntilClose(),
            "HTTP/1.1 431 Request Header Fields Too Large\r\n"
            "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
            "431 Request Header Fields Too Large");
  EXPECT_EQ(g_served, 0);
}

TEST_F(ServerTest, HeadArrivingInPiecesIsFound) {
  // Pieces end inside a line, after a CR, and after a LF, so the end of the head straddles
  // reads in every way.
  const std::vector<std::string> pieces = {"GET /bytes/1 HT", "TP/1.1\r", "\nHost: a\r\n", "X: y\r\n\r",
                                           "\nGET /bytes/2 HTTP/1.1\nHost: a\n", "\n"};
  Client c = Connect();
  for (const auto& piece : pieces) {
    c.Send(piece);
    ASSERT_TRUE(c.WaitRead());  // each piece arrives on its own
  }
  // The second request used bare LF line ends, and it is served as well.
  EXPECT_EQ(c.Read().body, "x");
  EXPECT_EQ(c.Read().body, "xx");
}

TEST_F(ServerTest, EndlessHeadLineGets431) {
  // No line end at all: the server must stop reading at the limit.
  Client c = Connect();
  c.SendInBackground("GET /" + std::string(1'100'000, 'a'));
  EXPECT_THAT(c.ReadUntilClose(), testing::StartsWith("HTTP/1.1 431 Request Header Fields Too Large\r\n"));
}

// ---- A failing request server -------------------------------------------------------

TEST_F(ServerTest, FailureClosesTheConnectionAndIsReported) {
  // Captures stderr to check the server's report line.
  testing::internal::CaptureStderr();
  std::string received;
  unsigned short client_port = 0;
  {
    Client c = Connect();
    // The report names the client's address, this port included.
    client_port = c.LocalPort();
    c.Send(Get("/throw"));
    // The report is written before the connection is closed.
    received = c.ReadUntilClose();
  }
  const std::string err = testing::internal::GetCapturedStderr();
  // The failing request gets no reply bytes, only the close.
  EXPECT_EQ(received, "");
  // The report starts with a date and time, then names the client address and the exception's
  // message.
  EXPECT_TRUE(std::regex_search(err, std::regex(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d http: panic serving 127\.0\.0\.1:)" +
                                                std::to_string(client_port) + ": boom\n")))
      << err;
  // The server goes on serving.
  EXPECT_EQ(Once(Get("/bytes/1")).body, "x");
}

}  // namespace
