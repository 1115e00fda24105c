#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "web/connection.h"

namespace web {

// The HTTP server: one listener, every connection on a coroutine of its own, one event loop
// (an io_context run by one thread) per core. Connections are handed to the loops in turn and
// stay on the one they were given.
class Server {
 public:
  explicit Server(RequestServer serve);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Opens the listener on `address` (":3020" means every interface, IPv4 and IPv6, on one
  // dual-stack socket where the system allows it). Returns the error's text, or "".
  std::string Listen(std::string_view address);
  // The bound port, once listening (useful with port 0).
  unsigned short Port() const;
  // Accepts and serves until an accept error that is not temporary, or Stop(); returns the
  // error's text. `threads` loops (0: one per core), the calling thread running the first.
  std::string Serve(unsigned threads = 0);
  void Stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Listen, then Serve: returns only when serving ends, with the error's text.
std::string ListenAndServe(std::string_view address, const RequestServer& serve);

}  // namespace web
