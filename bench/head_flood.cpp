// Clients that each send one request head of about 1 MiB after another on a keep-alive
// connection to 127.0.0.1:3020, for bench/large_heads.sh (wrk refuses heads over 80 KiB).
//   bench_head_flood SHAPE CLIENTS SECONDS
// SHAPE "lines": 349,000 empty "a:" header lines with bare LF line ends; "line": one header
// line of 1,048,000 bytes. Both stay under the head limit and ask for a path without a
// route. Prints the number of replies read.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

std::string Head(std::string_view shape) {
  std::string head = "GET /nothing HTTP/1.1\r\nHost: x\r\n";
  if (shape == "line") {
    head += "X: " + std::string(1'048'000, 'v') + "\r\n\r\n";
  } else {
    head.reserve(head.size() + 349'000 * 3 + 1);
    for (int i = 0; i < 349'000; ++i) head += "a:\n";
    head += "\n";
  }
  return head;
}

int Connect() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(3020);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  return fd;
}

// Reads one not-found reply: its head, then the 18-byte body it announces.
bool ReadReply(int fd, std::string& buffer) {
  constexpr std::string_view kBody = "404 page not found";
  for (;;) {
    const std::size_t end = buffer.find("\r\n\r\n");
    if (end != std::string::npos && buffer.size() >= end + 4 + kBody.size()) {
      buffer.erase(0, end + 4 + kBody.size());
      return true;
    }
    char chunk[4096];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s lines|line CLIENTS SECONDS\n", argv[0]);
    return 2;
  }
  const std::string head = Head(argv[1]);
  const int clients = std::atoi(argv[2]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[3]));
  std::atomic<long> replies{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&] {
      const int fd = Connect();
      std::string buffer;
      while (std::chrono::steady_clock::now() < deadline) {
        for (std::string_view rest = head; !rest.empty();) {
          const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
          if (n <= 0) {
            failed = true;
            ::close(fd);
            return;
          }
          rest.remove_prefix(static_cast<std::size_t>(n));
        }
        if (!ReadReply(fd, buffer)) {
          failed = true;
          break;
        }
        ++replies;
      }
      ::close(fd);
    });
  }
  for (auto& t : threads) t.join();
  std::printf("%ld\n", replies.load());
  if (failed) {
    std::fprintf(stderr, "head_flood: a connection ended before its reply\n");
    return 1;
  }
  return 0;
}
