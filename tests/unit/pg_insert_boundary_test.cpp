// Where the insert may and may not be attempted again, against a stand-in server that
// breaks the connection at chosen points of the exchange.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "pg_harness.h"

namespace {

enum class Break {
  kNever,
  kAfterDescribe,  // answers round trip 1 completely, then ends the stream at once
  kOnBind,         // reads the first message of round trip 2 and ends the stream
};

// Speaks just enough of the protocol for one insert with four text parameters: trust
// authentication, Parse/Describe/Sync and Bind/Describe/Execute/Sync. Connections are
// served one after another, which is how a single call uses them.
class StandInServer {
 public:
  // Port 0 in the zeroed address asks for a free loopback port, which getsockname reads back. The
  // plan is given the connection number starting at 1.
  explicit StandInServer(std::function<Break(int connection)> plan) : plan_(std::move(plan)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listener_, 8), 0);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  // Setting stop_ makes every poll loop return within 50 ms, so the join finishes even while a
  // client stays connected.
  ~StandInServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }

  int port() const { return port_; }
  int connections() const { return connections_; }
  int binds() const { return binds_; }
  int executes() const { return executes_; }

 private:
  // Polls in 50 ms steps so stop_ is checked between them; returns false once stopping.
  bool WaitReadable(int fd) {
    pollfd p{fd, POLLIN, 0};
    while (!stop_) {
      if (::poll(&p, 1, 50) > 0) return true;
    }
    return false;
  }

  // Loops over short reads until n bytes arrive; false on stop, end of stream or a receive error.
  bool ReadExact(int fd, char* buf, std::size_t n) {
    while (n > 0) {
      if (!WaitReadable(fd)) return false;
      ssize_t got = ::recv(fd, buf, n, 0);
      if (got <= 0) return false;
      buf += got;
      n -= static_cast<std::size_t>(got);
    }
    return true;
  }

  static void Put32(std::string& out, std::uint32_t v) {
    v = htonl(v);
    out.append(reinterpret_cast<const char*>(&v), 4);
  }

  // Backend framing: the type byte, then a big-endian length that counts itself but not the type,
  // then the body.
  static void Message(std::string& out, char type, const std::string& body) {
    out += type;
    Put32(out, static_cast<std::uint32_t>(body.size() + 4));
    out += body;
  }

  // Serves one connection to the end before accepting the next.
  void Serve() {
    while (!stop_) {
      if (!WaitReadable(listener_)) return;
      int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      ++connections_;
      ServeOne(fd, plan_(connections_));
      ::close(fd);
    }
  }

  // The startup packet has no type byte. Its length counts itself, and head also takes the 4-byte
  // protocol version, hence length minus 8. Login is then answered with AuthenticationOk (code 0)
  // and ReadyForQuery idle.
  void ServeOne(int fd, Break when) {
    char head[8];
    if (!ReadExact(fd, head, 8)) return;
    std::uint32_t len;
    std::memcpy(&len, head, 4);
    std::string startup(ntohl(len) - 8, '\0');
    if (!ReadExact(fd, startup.data(), startup.size())) return;
    std::string out;
    Message(out, 'R', std::string(4, '\0'));  // AuthenticationOk
    Message(out, 'Z', "I");
    Send(fd, out);

    // Replies collect in pending and go out only at Sync, so each round trip is answered as one
    // batch.
    std::string pending;
    for (;;) {
      char type;
      if (!ReadExact(fd, &type, 1) || !ReadExact(fd, head, 4)) return;
      std::memcpy(&len, head, 4);
      // A frontend message's length counts itself, so the body is the length minus 4.
      std::string body(ntohl(len) - 4, '\0');
      if (!ReadExact(fd, body.data(), body.size())) return;
      switch (type) {
        case 'P': Message(pending, '1', ""); break;
        case 'D':
          // A statement Describe gets a ParameterDescription with count 4 and type oid 25 for
          // each, then NoData. A portal Describe gets only NoData.
          if (body[0] == 'S') {
            std::string params;
            params += '\0';
            params += '\4';
            for (int i = 0; i < 4; ++i) Put32(params, 25);  // text
            Message(pending, 't', params);
          }
          Message(pending, 'n', "");
          break;
        case 'B':
          // Counted before breaking, so a test can see that round trip 2 reached this connection.
          // Returning closes the socket with no reply.
          ++binds_;
          if (when == Break::kOnBind) return;
          Message(pending, '2', "");
          break;
        case 'E':
          ++executes_;
          Message(pending, 'C', std::string("INSERT 0 1") + '\0');
          break;
        case 'S':
          Message(pending, 'Z', "I");
          // binds_ counts over all connections, so this break happens only at the first Sync
          // before any Bind anywhere.
          if (when == Break::kAfterDescribe && binds_ == 0) {
            // Corked, so the answer and the end of the stream reach the client together.
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &one, sizeof one);
            Send(fd, pending);
            ::shutdown(fd, SHUT_WR);
            return;
          }
          Send(fd, pending);
          pending.clear();
          break;
        case 'X': return;
        default: return;
      }
    }
  }

  // Sends everything, stopping quietly on error. MSG_NOSIGNAL avoids SIGPIPE when the client is
  // already gone.
  static void Send(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
      ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  std::function<Break(int)> plan_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  // Atomic because the serving thread writes these while the test thread reads them.
  std::atomic<int> connections_{0}, binds_{0}, executes_{0};
};

const char* kInsert = "INSERT INTO events (title, description, location, date) VALUES ($1, $2, $3, $4)";

std::shared_ptr<sql::DB> DbFor(const StandInServer& server) {
  // PG* variables are cleared first, so the string alone decides where and how to connect.
  pgtest::ClearPgEnvironment();
  return std::make_shared<sql::DB>(pg::MakeDriver(), "host=127.0.0.1 port=" + std::to_string(server.port()) +
                                                         " user=postgres dbname=tarvelin_db sslmode=disable");
}

TEST(InsertBoundary, StandInServesAnInsert) {
  StandInServer server([](int) { return Break::kNever; });
  auto db = DbFor(server);
  auto error = pgtest::ExecNow(db, kInsert, {"t", "d", "l", "2024-03-05"});
  EXPECT_FALSE(error) << error->message;
  EXPECT_EQ(server.executes(), 1);
}

// Round trip 1 is answered in full, then the stream ends before any Bind is sent. Nothing can have
// run, so a second connection is expected to carry the insert.
TEST(InsertBoundary, BreakBeforeTheSecondRoundTripIsAttemptedAgain) {
  StandInServer server([](int n) { return n == 1 ? Break::kAfterDescribe : Break::kNever; });
  auto db = DbFor(server);
  auto error = pgtest::ExecNow(db, kInsert, {"t", "d", "l", "2024-03-05"});
  EXPECT_FALSE(error) << error->message;
  EXPECT_EQ(server.connections(), 2);
  EXPECT_EQ(server.binds(), 1) << "nothing of round trip 2 went to the first connection";
  EXPECT_EQ(server.executes(), 1);
}

// Once the Bind is out the insert may have run, so no retry follows: there is one connection and
// one bind, and the call reports an error.
TEST(InsertBoundary, BreakOnceTheSecondRoundTripWentOutIsNeverAttemptedAgain) {
  StandInServer server([](int n) { return n == 1 ? Break::kOnBind : Break::kNever; });
  auto db = DbFor(server);
  auto error = pgtest::ExecNow(db, kInsert, {"t", "d", "l", "2024-03-05"});
  EXPECT_TRUE(error);
  EXPECT_EQ(server.connections(), 1);
  EXPECT_EQ(server.binds(), 1);
  EXPECT_EQ(db->Stats().open, 0u) << "the broken connection is closed, not kept";
}

}  // namespace
