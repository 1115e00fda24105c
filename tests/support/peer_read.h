#pragma once
// Whether the far end of a loopback TCP connection has read what was sent to it, as the
// kernel shows that end's receive queue in /proc/net/tcp and /proc/net/tcp6. Both ends must
// be in the caller's network namespace, as in every test here. It lets a test wait until a
// server has taken in a request, where the server itself shows nothing.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

namespace testsupport {

// The receive queue of the socket with this local and remote port; nothing when there is none.
inline std::optional<unsigned long> ReceiveQueue(unsigned local_port, unsigned remote_port) {
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      // "   0: 0100007F:0BCC 0100007F:D3A2 01 00000000:00000000 ..."
      unsigned local = 0, remote = 0, state = 0;
      unsigned long sent = 0, received = 0;
      if (std::sscanf(line.c_str(), " %*d: %*[0-9A-Fa-f]:%x %*[0-9A-Fa-f]:%x %x %lx:%lx", &local, &remote, &state,
                      &sent, &received) == 5 &&
          local == local_port && remote == remote_port) {
        return received;
      }
    }
  }
  return std::nullopt;
}

inline unsigned PortOf(const sockaddr_storage& address) {
  return ntohs(address.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in&>(address).sin_port
                                            : reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
}

// True when the peer of the connected socket `fd` has read every byte sent to it so far.
inline bool PeerHasReadAll(int fd) {
  sockaddr_storage own{}, peer{};
  socklen_t own_length = sizeof own, peer_length = sizeof peer;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &own_length) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0) {
    return false;
  }
  // The peer's socket: its local port is our remote one, and the reverse.
  const auto queued = ReceiveQueue(PortOf(peer), PortOf(own));
  return queued && *queued == 0;
}

}  // namespace testsupport
