/*
 * Implements the raw test client. ParseResponse looks at the bytes buffered so far and reports
 * Incomplete, Complete or Malformed: first the head end, then the status line and fields, then the
 * body by its framing. Connection owns a nonblocking loopback socket. Fill appends received bytes
 * to buffer_ and records an end of stream or a reset. ReadResponse alternates parsing and filling
 * until a reply completes, then erases only the bytes that reply consumed, so a pipelined reply
 * stays for the next read. RequestText builds request bytes, and Exchange, Get and Post run one
 * request on a fresh connection.
 */
#include "support/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <utility>

#include "support/peer_read.h"

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;

// Folds ASCII case through tolower on unsigned char. The sizes are compared first, so std::equal
// never reads past the end of b.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Strips only blanks and tabs, the optional whitespace around a field value; CR and LF stay.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Shows bytes in an error message: printable as they are, the rest escaped, long texts cut.
std::string Visible(std::string_view bytes, std::size_t limit = 600) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      // A newline is shown as the two characters \n and is then kept as a real line break, so a
      // multi-line head stays readable in a failure message.
      out += "\\n\n";
    } else if (c < 0x20 || c == 0x7f) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  // With the default limit of 600, a 650-byte input shows its first 600 bytes followed by "[... 50
  // more bytes]".
  if (bytes.size() > limit) out += "[... " + std::to_string(bytes.size() - limit) + " more bytes]";
  return out;
}

// Sets only the state and the error; response and consumed keep their defaults, which are
// meaningless for a Malformed result.
ParseResult Malformed(std::string error) {
  ParseResult r;
  r.state = ParseResult::State::Malformed;
  r.error = std::move(error);
  return r;
}

// The field lines of a head or a trailer section, without its closing empty line.
bool ParseFields(std::string_view block, Headers& out, std::string& error) {
  // The block has no trailing CRLF, so the last line runs to the end of the block. Setting pos to
  // eol + 2 then passes the size and ends the loop.
  std::size_t pos = 0;
  while (pos < block.size()) {
    std::size_t eol = block.find("\r\n", pos);
    if (eol == std::string_view::npos) eol = block.size();
    std::string_view line = block.substr(pos, eol - pos);
    auto colon = line.find(':');
    // An empty line inside the block, or a line starting with a colon, is refused. Only the value
    // is trimmed; the name keeps any blanks.
    if (colon == std::string_view::npos || colon == 0) {
      error = "header line without a name and colon: \"" + Visible(line) + "\"";
      return false;
    }
    out.push_back({std::string(line.substr(0, colon)), std::string(Trim(line.substr(colon + 1)))});
    pos = eol + 2;
  }
  return true;
}

bool ParseHex(std::string_view text, std::size_t& value) {
  text = Trim(text);
  if (text.empty()) return false;
  // Base 16 and the whole trimmed text must be consumed: "1a" gives 26, while "0x1a", "1g" and any
  // overflowing value fail.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::optional<std::string> Response::Find(std::string_view name) const {
  for (const auto& h : headers) {
    if (EqualsIgnoreCase(h.name, name)) return h.value;
  }
  return std::nullopt;
}

std::string Response::Value(std::string_view name) const { return Find(name).value_or(""); }

std::vector<std::string> Response::All(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& h : headers) {
    if (EqualsIgnoreCase(h.name, name)) values.push_back(h.value);
  }
  return values;
}

std::size_t Response::Count(std::string_view name) const { return All(name).size(); }

ParseResult ParseResponse(std::string_view bytes, bool head_request, bool peer_closed) {
  const std::size_t head_end = bytes.find("\r\n\r\n");
  // Returns a default ParseResult, which is Incomplete, until the empty line ending the head has
  // arrived; nothing is parsed before then.
  if (head_end == std::string_view::npos) return {};

  ParseResult result;
  Response& r = result.response;
  const std::string_view head = bytes.substr(0, head_end);
  // A head that is only a status line has no CRLF; find returns npos and min turns it into
  // head.size().
  const std::size_t line_end = std::min(head.find("\r\n"), head.size());
  r.status_line = std::string(head.substr(0, line_end));

  // "HTTP/1.1 404 Not Found": the version, a blank, three digits, a blank and the reason.
  std::string_view line = r.status_line;
  auto blank = line.find(' ');
  // Checks that at least three characters follow the first blank. For "HTTP/1.1 404 Not Found",
  // blank is 8, code is "404", line[12] is the blank, and the reason starts at 13.
  if (!line.starts_with("HTTP/") || blank == std::string_view::npos || line.size() < blank + 4) {
    return Malformed("malformed status line: \"" + Visible(line) + "\"");
  }
  r.version = std::string(line.substr(0, blank));
  std::string_view code = line.substr(blank + 1, 3);
  if (!std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      (line.size() > blank + 4 && line[blank + 4] != ' ')) {
    return Malformed("malformed status code: \"" + Visible(line) + "\"");
  }
  // stoi cannot throw here, because all three characters were checked to be digits.
  r.status = std::stoi(std::string(code));
  if (line.size() > blank + 5) r.reason = std::string(line.substr(blank + 5));

  if (line_end < head.size()) {
    std::string error;
    if (!ParseFields(head.substr(line_end + 2), r.headers, error)) return Malformed(error);
  }

  const std::size_t body_start = head_end + 4;
  const std::string_view rest = bytes.substr(body_start);
  // Cuts raw_body and raw at the body's end and reports consumed, which is how many bytes the
  // caller erases. Each framing sets body itself beforehand; None leaves it empty.
  auto finish = [&](std::size_t body_bytes) {
    r.raw_body = std::string(rest.substr(0, body_bytes));
    r.raw = std::string(bytes.substr(0, body_start + body_bytes));
    result.consumed = body_start + body_bytes;
    result.state = ParseResult::State::Complete;
    return result;
  };

  // These replies are settled before any framing header is read, and Transfer-Encoding is checked
  // before Content-Length, so a reply carrying both is chunked.
  if (head_request || r.status / 100 == 1 || r.status == 204 || r.status == 304) {
    r.framing = Framing::None;
    return finish(0);
  }

  if (auto te = r.Find("Transfer-Encoding")) {
    std::string_view codings = *te;
    auto comma = codings.rfind(',');
    // Only the last coding counts: "gzip, chunked" is read as chunked, while "chunked, gzip" falls
    // through and is read until the close.
    std::string_view last = Trim(comma == std::string_view::npos ? codings : codings.substr(comma + 1));
    if (EqualsIgnoreCase(last, "chunked")) {
      r.framing = Framing::Chunked;
      std::size_t pos = 0;
      for (;;) {
        auto eol = rest.find("\r\n", pos);
        if (eol == std::string_view::npos) return {};
        std::string_view size_line = rest.substr(pos, eol - pos);
        // A chunk extension after ';' is dropped before the hex size is parsed.
        size_line = size_line.substr(0, size_line.find(';'));
        std::size_t size = 0;
        if (!ParseHex(size_line, size)) {
          return Malformed("malformed chunk size line: \"" + Visible(rest.substr(pos, eol - pos)) + "\"");
        }
        pos = eol + 2;
        if (size == 0) break;
        // Waits until the chunk data and its CRLF have both arrived. An Incomplete result is
        // parsed again from the start on the next call.
        if (rest.size() < pos + size + 2) return {};
        r.body.append(rest.substr(pos, size));
        if (rest.substr(pos + size, 2) != "\r\n") {
          return Malformed("chunk data not followed by CRLF: \"" + Visible(rest.substr(pos, size + 2)) + "\"");
        }
        pos += size + 2;
      }
      // Trailer fields, up to the empty line.
      if (rest.substr(pos, 2) == "\r\n") return finish(pos + 2);
      auto trailers_end = rest.find("\r\n\r\n", pos);
      if (trailers_end == std::string_view::npos) return {};
      std::string error;
      if (!ParseFields(rest.substr(pos, trailers_end - pos), r.trailers, error)) return Malformed(error);
      // consumed runs through the empty line that ends the trailers.
      return finish(trailers_end + 4);
    }
    // Any other final coding: the body runs until the close (RFC 9112, 6.3).
  } else if (auto lengths = r.All("Content-Length"); !lengths.empty()) {
    for (const auto& other : lengths) {
      // Repeated values must match as text, so two "5" headers pass but "5" and "05" are refused.
      if (other != lengths.front()) return Malformed("differing Content-Length headers");
    }
    std::size_t length = 0;
    const std::string& text = lengths.front();
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
    // from_chars reads decimal here; an empty value, a sign, an inner blank or an overflowing
    // value is refused.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
      return Malformed("malformed Content-Length \"" + Visible(text) + "\"");
    }
    r.framing = Framing::ContentLength;
    // Incomplete until all length body bytes are buffered; extra bytes belong to the next reply.
    if (rest.size() < length) return {};
    r.body = std::string(rest.substr(0, length));
    return finish(length);
  }

  r.framing = Framing::UntilClose;
  // Reached for a Transfer-Encoding whose last coding is not chunked, or when no framing header is
  // present. The reply is complete only after the peer closes, and everything after the head is
  // then the body.
  if (!peer_closed) return {};
  r.body = std::string(rest);
  return finish(rest.size());
}

Connection::Connection(Family family, int port, std::chrono::milliseconds timeout) {
  const int domain = family == Family::V4 ? AF_INET : AF_INET6;
  // Nonblocking, so connect and every later send and recv can be bounded by poll instead of
  // blocking.
  fd_ = ::socket(domain, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw HttpError(std::string("socket: ") + std::strerror(errno));
  sockaddr_storage addr{};
  socklen_t len;
  if (family == Family::V4) {
    auto* in = reinterpret_cast<sockaddr_in*>(&addr);
    in->sin_family = AF_INET;
    in->sin_port = htons(static_cast<uint16_t>(port));
    in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof *in;
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&addr);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(static_cast<uint16_t>(port));
    in6->sin6_addr = in6addr_loopback;
    len = sizeof *in6;
  }
  const std::string where = (family == Family::V4 ? "127.0.0.1:" : "[::1]:") + std::to_string(port);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), len) < 0) {
    int error = errno;
    // A pending connect is awaited until the socket turns writable; SO_ERROR then gives the
    // outcome, where 0 means connected.
    if (error == EINPROGRESS) {
      pollfd p{fd_, POLLOUT, 0};
      int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
      socklen_t elen = sizeof error;
      // A poll error is treated like a time-out.
      if (ready != 1) {
        error = ETIMEDOUT;
      } else if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &elen) < 0) {
        error = errno;
      }
    }
    if (error != 0) {
      ::close(fd_);
      fd_ = -1;
      throw HttpError("connect to " + where + ": " + std::strerror(error));
    }
  }
  // A request sent in several writes must leave write by write, not coalesced.
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

Connection::~Connection() { Close(); }

// Setting other.fd_ to -1 keeps the moved-from object's destructor from closing the socket.
Connection::Connection(Connection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      buffer_(std::move(other.buffer_)),
      closed_(other.closed_),
      reset_(other.reset_) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // Any socket this object already holds is closed before it takes over the other's.
    Close();
    fd_ = std::exchange(other.fd_, -1);
    buffer_ = std::move(other.buffer_);
    closed_ = other.closed_;
    reset_ = other.reset_;
  }
  return *this;
}

void Connection::Close() {
  // Close may be called repeatedly. closed_ and reset_ stay as they were, since they describe the
  // peer.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void Connection::ShutdownWrite() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

bool Connection::Send(std::string_view bytes, std::chrono::milliseconds timeout) {
  // One deadline covers the whole send, not each wait for room.
  const auto deadline = Clock::now() + timeout;
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a SIGPIPE that would end
    // the test process.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      pollfd p{fd_, POLLOUT, 0};
      // A poll that returns -1 loops back and retries the send; only a time-out or a passed
      // deadline throws.
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0) {
        throw HttpError("send: " + std::to_string(bytes.size()) +
                        " bytes still unsent when the time limit ran out");
      }
      continue;
    }
    // Some bytes may already have gone out when false is returned.
    if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) return false;
    throw HttpError(std::string("send: ") + std::strerror(errno));
  }
  return true;
}

bool Connection::Fill(Clock::time_point deadline) {
  // Once the peer has closed, nothing is read again; later calls return false at once.
  if (closed_) return false;
  for (;;) {
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n > 0) {
      buffer_.append(buf, static_cast<std::size_t>(n));
      // Returns after the first recv that brings bytes, at most 64 KiB of them, so callers parse
      // between reads.
      return true;
    }
    if (n == 0) {
      closed_ = true;
      return false;
    }
    if (errno == EINTR) continue;
    if (errno == ECONNRESET) {
      // A reset counts as a close as well, with reset_ recording how it ended.
      closed_ = reset_ = true;
      return false;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      throw HttpError(std::string("recv: ") + std::strerror(errno));
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // A deadline already passed returns without polling. This is how ReadAvailable, passing
    // Clock::now(), takes only bytes already queued.
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) == 0) return false;
  }
}

Response Connection::ReadResponse(bool head_request, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Parses before reading, so a reply already buffered behind an earlier one returns without any
    // I/O. Passing closed_ lets a body read until the close complete.
    ParseResult parsed = ParseResponse(buffer_, head_request, closed_);
    if (parsed.state == ParseResult::State::Complete) {
      buffer_.erase(0, parsed.consumed);
      return std::move(parsed.response);
    }
    if (parsed.state == ParseResult::State::Malformed) {
      throw HttpError("malformed reply: " + parsed.error + "\nreceived:\n" + Visible(buffer_));
    }
    if (closed_) {
      throw HttpError(std::string(reset_ ? "connection reset" : "connection closed") +
                      " before a whole reply arrived; received:\n" + Visible(buffer_));
    }
    // Fill returning false while the peer is still open means the deadline passed. After a close
    // the loop parses once more, which can complete a body read until the close.
    if (!Fill(deadline) && !closed_) {
      throw HttpError("no whole reply within " + std::to_string(timeout.count()) +
                      " ms; received:\n" + Visible(buffer_));
    }
  }
}

std::string Connection::ReadUntilClose(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!closed_) {
    if (!Fill(deadline) && !closed_) {
      throw HttpError("the connection was still open after " + std::to_string(timeout.count()) +
                      " ms; received:\n" + Visible(buffer_));
    }
  }
  // Returns the bytes left over from earlier reads too, and leaves the buffer empty.
  return std::exchange(buffer_, {});
}

std::string Connection::ReadAvailable(std::chrono::milliseconds timeout) {
  // Waits up to timeout only when nothing is buffered yet; buffered bytes already count as the
  // first bytes.
  if (buffer_.empty()) Fill(Clock::now() + timeout);
  // Whatever follows at once belongs to the same burst.
  while (Fill(Clock::now())) {
  }
  return std::exchange(buffer_, {});
}

bool Connection::WaitClosed(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!closed_) {
    // Bytes that arrive while waiting stay in buffer_.
    if (!Fill(deadline) && !closed_) return false;
  }
  return true;
}

bool Connection::WaitReadByPeer(std::chrono::milliseconds timeout) const {
  // True once PeerHasReadAll holds for this socket within the timeout, checked repeatedly through
  // Eventually.
  return Eventually([this] { return PeerHasReadAll(fd_); }, timeout, 2ms);
}

std::string RequestText(std::string_view method, std::string_view target, const Headers& headers,
                        std::optional<std::string_view> body, std::string_view version) {
  // Header names are matched case-insensitively, so "host" also stops the default Host from being
  // added.
  auto has = [&](std::string_view name) {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const Header& h) { return EqualsIgnoreCase(h.name, name); });
  };
  std::string text;
  text.append(method).append(" ").append(target).append(" ").append(version).append("\r\n");
  if (!has("Host")) text += "Host: 127.0.0.1:" + std::to_string(kServicePort) + "\r\n";
  for (const auto& h : headers) text.append(h.name).append(": ").append(h.value).append("\r\n");
  // An empty body still gets "Content-Length: 0", while nullopt gets none. For example, a POST to
  // "/e" with body "{}" gives the request line, the default Host, "Content-Length: 2", an empty
  // line and "{}".
  if (body && !has("Content-Length") && !has("Transfer-Encoding")) {
    text += "Content-Length: " + std::to_string(body->size()) + "\r\n";
  }
  text += "\r\n";
  if (body) text.append(*body);
  return text;
}

Response Exchange(std::string_view request_bytes, bool head_request, Family family) {
  // The connection is closed by its destructor when the reply returns or a read throws. Send's
  // false result is not checked, and ReadResponse then reports the close.
  Connection conn(family);
  conn.Send(request_bytes);
  return conn.ReadResponse(head_request);
}

// A GET with no body, so no Content-Length is added.
Response Get(std::string_view target, const Headers& headers) {
  return Exchange(RequestText("GET", target, headers));
}

// A Content-Length for the body is added unless headers already frame it.
Response Post(std::string_view target, std::string_view body, const Headers& headers) {
  return Exchange(RequestText("POST", target, headers, body));
}

}  // namespace testsupport
