// One burst against a service whose database requests all fail into the recovery: N
// connections each send "GET /events" and one more sends "GET /no-such-path", all at once.
// Prints one line per request, "<status> <milliseconds>", the time from its send to its
// whole reply, the not-found request first.
//   bench_failure_burst [N=8] [PORT=3020]
// Every connection is open before the first byte is sent, so the figures hold the serving
// alone. Exits 1 when a request gets no whole reply within a minute.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Request {
  std::string path;
  int fd = -1;
  std::string reply;
  Clock::time_point sent;
  Clock::time_point done;
  bool finished = false;
};

int Connect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::perror("connect");
    std::exit(2);
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// The reply is whole once the server closes the connection ("Connection: close").
bool ReadSome(Request& r) {
  char buffer[4096];
  ssize_t n = ::recv(r.fd, buffer, sizeof buffer, 0);
  if (n > 0) {
    r.reply.append(buffer, static_cast<std::size_t>(n));
    return false;
  }
  r.done = Clock::now();
  r.finished = true;
  return true;
}

int Status(const std::string& reply) {
  return reply.size() >= 12 && reply.starts_with("HTTP/1.1 ") ? std::atoi(reply.c_str() + 9) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int failures = argc > 1 ? std::atoi(argv[1]) : 8;
  const int port = argc > 2 ? std::atoi(argv[2]) : 3020;
  std::vector<Request> requests(static_cast<std::size_t>(failures) + 1);
  requests[0].path = "/no-such-path";
  for (int i = 1; i <= failures; ++i) requests[static_cast<std::size_t>(i)].path = "/events?burst=" + std::to_string(i);
  for (auto& r : requests) r.fd = Connect(port);

  for (auto& r : requests) {
    std::string text = "GET " + r.path + " HTTP/1.1\r\nHost: 127.0.0.1:3020\r\nConnection: close\r\n\r\n";
    r.sent = Clock::now();
    if (::send(r.fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) {
      std::perror("send");
      return 2;
    }
  }

  const auto deadline = Clock::now() + std::chrono::minutes(1);
  std::size_t open = requests.size();
  while (open > 0) {
    std::vector<pollfd> polls;
    std::vector<Request*> polled;
    for (auto& r : requests) {
      if (r.finished) continue;
      polls.push_back({r.fd, POLLIN, 0});
      polled.push_back(&r);
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || ::poll(polls.data(), polls.size(), static_cast<int>(left)) <= 0) {
      std::fprintf(stderr, "bench_failure_burst: %zu replies still open after a minute\n", open);
      return 1;
    }
    for (std::size_t i = 0; i < polls.size(); ++i) {
      if (polls[i].revents != 0 && ReadSome(*polled[i])) --open;
    }
  }

  for (auto& r : requests) {
    std::chrono::duration<double, std::milli> took = r.done - r.sent;
    std::printf("%d %.1f\n", Status(r.reply), took.count());
    ::close(r.fd);
  }
  return 0;
}
