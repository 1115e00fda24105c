#pragma once
// A raw HTTP/1.1 client for the black-box tests: exact bytes out, replies read with their
// framing as sent (headers in order, repeated names kept, chunked bodies both decoded and
// raw). Every read waits for what it reads; its time limit only keeps a test from hanging
// on a service that never answers.
#include <chrono>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/service.h"
#include "support/waiting.h"

namespace testsupport {

using namespace std::chrono_literals;

struct Header {
  std::string name;
  std::string value;
  bool operator==(const Header&) const = default;
};
using Headers = std::vector<Header>;

// How the reply's body was delimited.
enum class Framing { None, ContentLength, Chunked, UntilClose };

struct Response {
  std::string status_line;  // without its CRLF
  std::string version;      // "HTTP/1.1"
  int status = 0;
  std::string reason;  // everything after the code and its blank
  Headers headers;     // in the order received, names as sent
  Framing framing = Framing::None;
  std::string body;      // decoded
  std::string raw_body;  // as received: the chunk framing and trailers included
  Headers trailers;
  std::string raw;  // the whole reply, exactly as received

  // Names compare case-insensitively.
  std::optional<std::string> Find(std::string_view name) const;
  std::string Value(std::string_view name) const;  // empty when absent
  std::vector<std::string> All(std::string_view name) const;
  std::size_t Count(std::string_view name) const;
  bool Has(std::string_view name) const { return Count(name) > 0; }
};

struct ParseResult {
  enum class State { Incomplete, Complete, Malformed };
  State state = State::Incomplete;
  Response response;          // when Complete
  std::size_t consumed = 0;   // bytes of the input that the reply took, when Complete
  std::string error;          // when Malformed
};

// Parses one reply at the start of `bytes`. A body read until the close of the connection
// is complete only once `peer_closed`. A reply to HEAD, a 1xx (an interim reply such as
// "100 Continue"), a 204 and a 304 have no body whatever their headers say.
ParseResult ParseResponse(std::string_view bytes, bool head_request, bool peer_closed);

// A failed read: time-out, malformed reply, or a connection closed in the middle of one.
class HttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Family { V4, V6 };  // 127.0.0.1 or [::1]

class Connection {
 public:
  // Connects to the service's port; throws HttpError when the connection is refused.
  explicit Connection(Family family = Family::V4, int port = kServicePort,
                      std::chrono::milliseconds timeout = kEventBound);
  ~Connection();
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends every byte. False when the peer has closed or reset the connection before all
  // went out; throws HttpError when the bytes cannot go out within the time limit.
  bool Send(std::string_view bytes, std::chrono::milliseconds timeout = kEventBound);
  // Half-closes: the service sees the end of the stream, and replies can still be read.
  void ShutdownWrite();
  void Close();

  // Reads the next reply (interim 1xx replies included). Bytes after it stay buffered for
  // the next read. Throws HttpError on time-out, malformed reply or premature close.
  Response ReadResponse(bool head_request = false,
                        std::chrono::milliseconds timeout = kEventBound);
  // Every byte until the peer closes; throws HttpError if it has not closed in time.
  std::string ReadUntilClose(std::chrono::milliseconds timeout = kEventBound);
  // Whatever arrives within `timeout` (after the first bytes, only what follows at once),
  // buffered bytes first; empty when nothing came. To show that nothing comes, wait for an
  // event instead (WaitReadByPeer, a follow-up request's reply): a quiet moment proves little
  // on a busy machine.
  std::string ReadAvailable(std::chrono::milliseconds timeout);
  // True when the peer closes (end of stream or reset) within `timeout`. Bytes that arrive
  // meanwhile are kept for the following reads.
  bool WaitClosed(std::chrono::milliseconds timeout = kEventBound);
  // True once the service has read every byte sent on this connection so far (see
  // support/peer_read.h); false when it has not within `timeout`.
  bool WaitReadByPeer(std::chrono::milliseconds timeout = kEventBound) const;
  // The peer closed or reset the connection, as seen by the reads so far.
  bool PeerClosed() const { return closed_; }
  bool WasReset() const { return reset_; }
  // Received and not yet consumed by a read.
  const std::string& Buffered() const { return buffer_; }

  int Fd() const { return fd_; }

 private:
  // Reads once, waiting until `deadline`. False when nothing came in time.
  bool Fill(std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  std::string buffer_;
  bool closed_ = false;
  bool reset_ = false;
};

// The bytes of a request: the request line, then `headers` in order. "Host: 127.0.0.1:3020"
// goes first unless `headers` has a Host; "Content-Length" is added for a body unless
// `headers` has a Content-Length or a Transfer-Encoding.
std::string RequestText(std::string_view method, std::string_view target,
                        const Headers& headers = {},
                        std::optional<std::string_view> body = std::nullopt,
                        std::string_view version = "HTTP/1.1");

// One request on a connection of its own, closed after the reply.
Response Exchange(std::string_view request_bytes, bool head_request = false,
                  Family family = Family::V4);
Response Get(std::string_view target, const Headers& headers = {});
Response Post(std::string_view target, std::string_view body, const Headers& headers = {});

}  // namespace testsupport
