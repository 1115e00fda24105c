/*
 * Serves one HTTP/1.x client connection. Run reads each request head into the connection's input
 * buffer, parses it and passes it to ServeOne, which builds a Body and a Reply over the same
 * Connection and runs the request server. Body takes body bytes from the buffered unread input
 * first and from the socket after that, counting a length or decoding chunks. Reply holds the
 * first body bytes and commits the head when that buffer would overflow or the chain ends,
 * dropping any unread request body first. The loop goes on to the next request only when the
 * reply, the body and the framing allow reuse; otherwise the connection closes after a short
 * drain.
 */
#include "web/connection.h"

#include <array>
#include <chrono>
#include <cstring>
#include <exception>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "base/memory.h"
#include "base/output.h"
#include "base/reporter.h"
#include "base/stack_text.h"
#include "base/traced_error.h"
#include "web/chunked_decoder.h"
#include "web/context.h"
#include "web/reply_head.h"
#include "web/request_head.h"

namespace web {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using asio::ip::tcp;
// Operations complete with an (error, value) tuple instead of throwing, so every socket error is
// handled as a returned value.
constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);

// A body the chain left unread is read and dropped up to this many bytes after the reply, so
// the connection can serve the next request; a longer one closes the connection instead.
constexpr std::uint64_t kMaxDiscardBytes = 256 * 1024;
// Each ReadMore grows the input buffer by this many bytes before reading, then shrinks it back to
// what actually arrived.
constexpr std::size_t kReadChunk = 4096;
// An input buffer grown past this held a head of unusual size: it is let go as soon as the
// connection is idle or ends, and the allocator is asked to hand the memory back.
constexpr std::size_t kUsualInputBytes = 64 * 1024;
// The longest time LingeringClose waits for the client's remaining input before it closes the
// socket.
constexpr auto kLingerTime = std::chrono::milliseconds(500);

std::string PeerAddress(const tcp::endpoint& peer, std::string& ip_out) {
  asio::ip::address address = peer.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  ip_out = address.to_string();
  if (address.is_v6()) {
    std::string text = fmt::format("[{}]:{}", ip_out, peer.port());
    // An address with a zone ("fe80::1%eth0") is not an IP address in normal form: the log
    // shows no client address for it.
    if (address.to_v6().scope_id() != 0) ip_out.clear();
    return text;
  }
  return fmt::format("{}:{}", ip_out, peer.port());
}

class Connection;

// Reads one request's body using the head's framing. None is treated as already ended, Length
// counts remaining_ down, and any other framing goes through the chunked decoder. broken_ makes
// every later read fail, and continue_owed_ marks a "100 Continue" that is still to be sent before
// the first read.
class Body final : public BodyReader {
 public:
  Body(Connection& conn, const ParsedHead& head)
      : conn_(conn),
        framing_(head.framing),
        remaining_(head.content_length),
        continue_owed_(head.expect_continue) {}

  asio::awaitable<BodyRead> ReadSome(std::span<char> into) override;

  // Reads and drops what is left, up to `limit` bytes. True when the body ended within it.
  asio::awaitable<bool> Discard(std::uint64_t limit);

  // A body with no framing counts as ended from the start, so reading it never touches the socket.
  bool Ended() const { return framing_ == BodyFraming::None || ended_; }
  bool Broken() const { return broken_; }
  bool ContinueOwed() const { return continue_owed_; }
  void ForgetContinue() { continue_owed_ = false; }
  // Unread bytes, when the framing tells them in advance.
  std::optional<std::uint64_t> KnownUnread() const {
    if (Ended()) return 0;
    if (framing_ == BodyFraming::Length) return remaining_;
    return std::nullopt;
  }

 private:
  Connection& conn_;
  BodyFraming framing_;
  std::uint64_t remaining_;
  ChunkedDecoder chunked_;
  bool continue_owed_;
  bool ended_ = false;
  bool broken_ = false;
};

// Collects the status, headers and body that the chain sets. Body bytes are held in buffer_ up to
// kReplyBufferBytes, so a reply that finishes before then is planned with its full size and sent
// in one write. plan_ is fixed at commit and decides the framing, whether a body is sent and
// whether the connection closes.
class Reply final : public ReplyWriter {
 public:
  Reply(Connection& conn, const ParsedHead& head, Body& body)
      : conn_(conn), body_(body) {
    // These request facts are passed to PlanReply at commit time.
    info_.head = head.request.method == "HEAD";
    info_.http10 = head.request.major == 1 && head.request.minor == 0;
    info_.wants_close = head.wants_close;
    info_.wants_10_keepalive = head.wants_10_keepalive;
  }

  ReplyHeaders& Headers() override { return headers_; }
  int Status() const override { return status_; }
  void SetStatus(int code) override {
    // Once the head is marked written, the status is frozen and later calls are ignored without
    // notice.
    if (!written_) status_ = code;
  }
  bool Written() const override { return written_; }
  // This only marks the head as handed over; nothing is sent before Commit.
  void WriteHeaderNow() override { written_ = true; }
  asio::awaitable<error_code> Write(std::string_view data) override;

  // After the chain: the rest of the reply goes out. False when the connection is unusable.
  asio::awaitable<bool> Finish();
  bool CloseAfter() const { return plan_.close; }
  void ForceClose() { force_close_ = true; }

 private:
  asio::awaitable<void> Commit(bool complete);
  asio::awaitable<error_code> SendBody(std::string_view data);

  Connection& conn_;
  Body& body_;
  ReplyRequestInfo info_;
  ReplyHeaders headers_;
  int status_ = 200;
  bool written_ = false;
  bool committed_ = false;
  bool force_close_ = false;
  ReplyPlan plan_;
  std::string buffer_;
  error_code write_error_;
};

// Owns the socket and the input buffer for one client. in_ holds the bytes read so far and in_pos_
// marks where the unread ones start: Consume only moves in_pos_, while ReadMore drops the consumed
// prefix before appending. committed_ tells Body whether a "100 Continue" may still be sent.
class Connection {
 public:
  Connection(tcp::socket socket, const RequestServer& serve)
      : socket_(std::move(socket)), serve_(serve) {}

  asio::awaitable<void> Run();

  // Input bytes not yet consumed.
  std::string_view Unread() const {
    return std::string_view(in_).substr(in_pos_);
  }
  void Consume(std::size_t n) { in_pos_ += n; }
  // Reads more bytes from the socket onto the unread ones.
  asio::awaitable<error_code> ReadMore();
  // Reads straight into the caller's buffer, bypassing the input buffer.
  asio::awaitable<std::pair<error_code, std::size_t>> ReadDirect(std::span<char> into) {
    auto [ec, n] = co_await socket_.async_read_some(asio::buffer(into.data(), into.size()), kUseTuple);
    co_return std::pair{ec, n};
  }
  template <class Buffers>
  asio::awaitable<error_code> WriteAll(const Buffers& buffers) {
    auto [ec, n] = co_await asio::async_write(socket_, buffers, kUseTuple);
    (void)n;
    co_return ec;
  }
  bool Committed() const { return committed_; }
  void MarkCommitted() { committed_ = true; }
  // Capacity is compared rather than size, so a buffer that once grew large still counts after it
  // has emptied.
  bool HoldsUnusualInput() const { return in_.capacity() > kUsualInputBytes; }

 private:
  asio::awaitable<void> ServeOne(ParsedHead& head, bool& keep_going);
  asio::awaitable<void> LingeringClose();

  tcp::socket socket_;
  const RequestServer& serve_;
  std::string in_;
  std::size_t in_pos_ = 0;
  bool committed_ = false;  // the current reply's head has gone out
  std::string remote_ip_;
  std::string remote_address_;
};

// ---- Connection ---------------------------------------------------------------------

asio::awaitable<error_code> Connection::ReadMore() {
  // Compacting first keeps consumed bytes from piling up across many reads on a long-lived
  // connection.
  if (in_pos_ > 0) {
    in_.erase(0, in_pos_);
    in_pos_ = 0;
  }
  std::size_t old = in_.size();
  // The buffer grows by a whole chunk and the read fills its tail. If 1000 bytes arrive, the size
  // falls back to old + 1000; if the read fails with nothing read, the buffer is left as it was.
  in_.resize(old + kReadChunk);
  auto [ec, n] = co_await socket_.async_read_some(asio::buffer(in_.data() + old, kReadChunk), kUseTuple);
  in_.resize(old + n);
  co_return ec;
}

asio::awaitable<void> Connection::LingeringClose() {
  // Closing with unread input makes the kernel reset the connection, which can destroy the
  // reply before the client has read it: stop sending, drain briefly, then close.
  using namespace asio::experimental::awaitable_operators;
  error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  // Reads and drops input until an error, including the client's close, or until more than
  // kMaxDiscardBytes have arrived.
  auto drain = [this]() -> asio::awaitable<void> {
    std::array<char, 4096> scratch;
    std::size_t total = 0;
    for (;;) {
      auto [ec, n] = co_await socket_.async_read_some(asio::buffer(scratch), kUseTuple);
      total += n;
      if (ec || total > kMaxDiscardBytes) co_return;
    }
  };
  asio::steady_timer timer(socket_.get_executor(), kLingerTime);
  // Whichever finishes first, the drain or the timer, cancels the other, so the close waits at
  // most kLingerTime.
  co_await (drain() || timer.async_wait(asio::use_awaitable));
  socket_.close(ignored);
}

asio::awaitable<void> Connection::Run() {
  error_code ec;
  // Without a peer endpoint the coroutine returns at once and sends no reply.
  tcp::endpoint peer = socket_.remote_endpoint(ec);
  if (ec) co_return;
  remote_address_ = PeerAddress(peer, remote_ip_);
  // Nagle is turned off so that small reply writes are not delayed; a failure to set the option is
  // ignored.
  socket_.set_option(tcp::no_delay(true), ec);

  bool after_post = false;
  for (;;) {
    // Old clients may send a stray CRLF after a POST body.
    if (after_post) {
      // Only after a POST, and at most four bytes, are leading CR or LF bytes skipped before the
      // next head.
      std::size_t skip = 0;
      std::string_view unread = Unread();
      while (skip < unread.size() && skip < 4 && (unread[skip] == '\r' || unread[skip] == '\n')) ++skip;
      Consume(skip);
    }
    std::optional<std::size_t> head_end;
    HeadScanner scanner;
    // The loop ends when the scanner finds the end of a head, or when more than kMaxHeadBytes are
    // buffered without one. A read error or close ends the connection silently.
    for (;;) {
      std::string_view unread = Unread();
      if ((head_end = scanner.Find(unread))) break;
      if (unread.size() > kMaxHeadBytes) break;
      if (co_await ReadMore()) co_return;  // closed or failed: nothing to answer
    }
    // A head whose end is found beyond kMaxHeadBytes is refused too, because one read can push the
    // buffer past the limit just as the end arrives.
    if (!head_end || *head_end > kMaxHeadBytes) {
      co_await WriteAll(asio::buffer(HeadTooLargeReply()));
      co_await LingeringClose();
      co_return;
    }
    // The view points into in_, so it is parsed before any further ReadMore can erase or move
    // those bytes.
    std::string_view head_bytes = Unread().substr(0, *head_end);
    HeadResult result = ParseRequestHead(head_bytes);
    Consume(*head_end);
    if (auto* rejection = std::get_if<HeadRejection>(&result)) {
      co_await WriteAll(asio::buffer(RejectionReply(*rejection)));
      co_await LingeringClose();
      co_return;
    }
    ParsedHead& head = std::get<ParsedHead>(result);
    head.request.client_ip = remote_ip_;
    head.request.remote_address = remote_address_;
    // Remembered for the next pass of the loop, where it allows stray line ends to be skipped.
    after_post = head.request.method == "POST";
    bool keep_going = false;
    co_await ServeOne(head, keep_going);
    if (!keep_going) co_return;
    // After a request that made the buffer unusually large, the unread tail is copied into a fresh
    // string so the large allocation is freed, and the allocator is then asked to return memory.
    if (HoldsUnusualInput()) {
      in_ = std::string(Unread());
      in_pos_ = 0;
      base::ReleaseFreeMemorySoon();
    }
  }
}

// Serves one parsed request. keep_going is set only when Finish succeeds, the reply does not ask
// to close, the body has ended and the head's framing is not in doubt. A failed expectation gets
// 417 and a forced close, and "OPTIONS *" gets a plain 200; neither runs the server.
asio::awaitable<void> Connection::ServeOne(ParsedHead& head, bool& keep_going) {
  // Reset for each request, so a new Body may send "100 Continue" again.
  committed_ = false;
  Body body(*this, head);
  Reply reply(*this, head, body);
  const Request& request = head.request;

  if (head.expect_failed) {
    reply.Headers().Set("Connection", "close");
    reply.ForceClose();
    reply.SetStatus(417);
  } else if (request.method == "OPTIONS" && request.target == "*") {
    reply.SetStatus(200);
  } else {
    // The exception is kept and handled after the catch block, because co_await is not allowed
    // inside a handler.
    std::exception_ptr failure;
    try {
      co_await serve_(request, reply, body);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      // Only a failure inside the request log itself gets here; the recovery middleware
      // catches everything after it.
      std::string what = "unknown failure";
      // Starts empty. A TracedError's own trace is preferred; otherwise the trace is captured
      // here, which shows this frame rather than the place of the throw.
      boost::stacktrace::stacktrace trace(0, 0);
      try {
        std::rethrow_exception(failure);
      } catch (const base::TracedError& e) {
        what = e.what();
        trace = e.trace();
      } catch (const std::exception& e) {
        what = e.what();
      } catch (...) {
      }
      if (trace.empty()) trace = boost::stacktrace::stacktrace();
      // Symbolising is slow: the reporter does it while this loop serves other connections.
      auto write_report = [peer = remote_address_, what = std::move(what), trace = std::move(trace)] {
        base::LogLine(base::Stream::Err, "",
                      fmt::format("http: panic serving {}: {}\n{}", peer, what, base::StackText(trace)));
      };
      co_await base::OnReporter(std::move(write_report));
      error_code ignored;
      // After a failure the socket is closed at once, and Finish never runs for this reply.
      socket_.close(ignored);
      co_return;
    }
  }
  if (!co_await reply.Finish()) co_return;
  // Leftover body bytes or doubtful framing mean the start of the next request in the stream is
  // unknown, so the connection is closed.
  if (reply.CloseAfter() || !body.Ended() || head.framing_in_doubt) {
    co_await LingeringClose();
    co_return;
  }
  keep_going = true;
}

// ---- Body ---------------------------------------------------------------------------

asio::awaitable<BodyRead> Body::ReadSome(std::span<char> into) {
  // The order matters: a broken body reports connection_aborted on every call, an ended one
  // reports eof, and an empty span returns zero bytes with no error and no read.
  if (broken_) co_return BodyRead{0, asio::error::connection_aborted};
  if (Ended()) co_return BodyRead{0, asio::error::eof};
  if (into.empty()) co_return BodyRead{};
  // The Continue is sent once, before the first real read, and only while no reply head has gone
  // out. A failed send breaks the body.
  if (continue_owed_) {
    continue_owed_ = false;
    if (!conn_.Committed()) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      if (auto ec = co_await conn_.WriteAll(asio::buffer(kContinue))) {
        broken_ = true;
        co_return BodyRead{0, ec};
      }
    }
  }
  if (framing_ == BodyFraming::Length) {
    std::string_view unread = conn_.Unread();
    // want is clamped to both the remaining count and the span. For example, 10 bytes remaining
    // and a 4096-byte span read at most 10 bytes, so bytes of the next request are never taken.
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, into.size()));
    std::size_t n = 0;
    // Buffered bytes are served first without waiting on the socket. Only when none are left does
    // the read go straight into the caller's span.
    if (!unread.empty()) {
      n = std::min(want, unread.size());
      std::memcpy(into.data(), unread.data(), n);
      conn_.Consume(n);
    } else {
      auto [ec, got] = co_await conn_.ReadDirect(into.first(want));
      if (ec) {
        broken_ = true;
        // A stream that ends before the declared length is reported as connection_reset, so
        // callers never take a truncated body for a normal eof.
        co_return BodyRead{0, ec == asio::error::eof ? error_code(asio::error::connection_reset) : ec};
      }
      n = got;
    }
    remaining_ -= n;
    if (remaining_ == 0) ended_ = true;
    co_return BodyRead{n, {}};
  }
  // Chunked.
  for (;;) {
    std::string_view unread = conn_.Unread();
    // Bytes are decoded from the buffer, and more are read only when a step produced nothing and
    // the body has not ended. Consumed bytes leave the buffer even when no output came out, as
    // with a size line.
    auto step = chunked_.Decode(unread, into.data(), into.size());
    conn_.Consume(step.consumed);
    if (chunked_.Failed()) {
      broken_ = true;
      // Bytes produced before the failure are still reported together with invalid_argument.
      co_return BodyRead{step.produced, asio::error::invalid_argument};
    }
    if (chunked_.Done()) ended_ = true;
    if (step.produced > 0) co_return BodyRead{step.produced, {}};
    if (ended_) co_return BodyRead{0, asio::error::eof};
    if (auto ec = co_await conn_.ReadMore()) {
      broken_ = true;
      co_return BodyRead{0, ec == asio::error::eof ? error_code(asio::error::connection_reset) : ec};
    }
  }
}

// Counts every byte read, so a read that crosses the limit returns false even though its bytes
// were taken. An eof from ReadSome leaves Ended true, which ends the loop.
asio::awaitable<bool> Body::Discard(std::uint64_t limit) {
  std::array<char, 8192> scratch;
  std::uint64_t total = 0;
  while (!Ended()) {
    auto read = co_await ReadSome(scratch);
    total += read.size;
    if (read.error && read.error != asio::error::eof) co_return false;
    if (total > limit) co_return false;
  }
  co_return true;
}

// ---- Reply --------------------------------------------------------------------------

asio::awaitable<void> Reply::Commit(bool complete) {
  // From here on, Body no longer sends "100 Continue", since the connection reports the reply as
  // committed.
  committed_ = true;
  conn_.MarkCommitted();
  // Before the reply goes out, drop a body the chain did not read, so that a client that
  // sends everything before reading is not left blocked and the connection stays usable.
  if (!body_.Ended() && !force_close_) {
    if (body_.ContinueOwed()) {
      // The client is still waiting to send its body: the connection cannot be reused.
      body_.ForgetContinue();
      force_close_ = true;
    } else if (auto unread = body_.KnownUnread(); unread && *unread >= kMaxDiscardBytes) {
      force_close_ = true;
    } else if (!co_await body_.Discard(kMaxDiscardBytes)) {
      force_close_ = true;
    }
  }
  // complete is true only when called from Finish, telling PlanReply that buffer_ holds the whole
  // body.
  plan_ = PlanReply(status_, info_, complete, buffer_.size(), force_close_);
  bool keep_alive_10 = info_.wants_10_keepalive && !plan_.close;
  std::string head = BuildReplyHead(status_, headers_, plan_, keep_alive_10, HttpDateNow());
  // The head, size line, buffered body and CRLF go out in one gather write.
  if (!plan_.send_body || buffer_.empty()) {
    write_error_ = co_await conn_.WriteAll(asio::buffer(head));
  } else if (plan_.framing == ReplyFraming::Chunked) {
    // The buffered data becomes the first chunk, with its size in hex: 300 bytes gives "12c\r\n".
    std::string size_line = fmt::format("{:x}\r\n", buffer_.size());
    std::array<asio::const_buffer, 4> parts{asio::buffer(head), asio::buffer(size_line),
                                            asio::buffer(buffer_), asio::buffer("\r\n", 2)};
    write_error_ = co_await conn_.WriteAll(parts);
  } else {
    std::array<asio::const_buffer, 2> parts{asio::buffer(head), asio::buffer(buffer_)};
    write_error_ = co_await conn_.WriteAll(parts);
  }
  // buffer_ is emptied even after a write error; from now on every write goes through SendBody.
  buffer_.clear();
}

asio::awaitable<error_code> Reply::SendBody(std::string_view data) {
  // Data is dropped with success when the plan sends no body. An empty write sends nothing,
  // because an empty chunk would end a chunked body.
  if (!plan_.send_body || data.empty()) co_return error_code{};
  if (plan_.framing == ReplyFraming::Chunked) {
    std::string size_line = fmt::format("{:x}\r\n", data.size());
    std::array<asio::const_buffer, 3> parts{asio::buffer(size_line), asio::buffer(data),
                                            asio::buffer("\r\n", 2)};
    write_error_ = co_await conn_.WriteAll(parts);
  } else {
    write_error_ = co_await conn_.WriteAll(asio::buffer(data));
  }
  co_return write_error_;
}

// The first write marks the head as handed over. Writes fill buffer_ until it would exceed
// kReplyBufferBytes; then Commit sends the head with the buffered part, and this write and every
// later one go out through SendBody. A status that may carry no body refuses data with
// not_supported, and a stored write error is returned on every later call.
asio::awaitable<error_code> Reply::Write(std::string_view data) {
  if (!written_) WriteHeaderNow();
  if (!BodyAllowedForStatus(status_)) co_return make_error_code(boost::system::errc::not_supported);
  if (write_error_) co_return write_error_;
  if (!committed_) {
    if (buffer_.size() + data.size() <= kReplyBufferBytes) {
      buffer_.append(data);
      co_return error_code{};
    }
    co_await Commit(false);
    if (write_error_) co_return write_error_;
  }
  co_return co_await SendBody(data);
}

// If nothing was committed yet, the whole reply goes out in one Commit marked complete; otherwise
// a chunked reply gets its closing zero-size chunk. Returns false if any write failed.
asio::awaitable<bool> Reply::Finish() {
  if (!written_) WriteHeaderNow();
  if (!committed_) {
    co_await Commit(true);
  } else if (!write_error_ && plan_.framing == ReplyFraming::Chunked) {
    write_error_ = co_await conn_.WriteAll(asio::buffer("0\r\n\r\n", 5));
  }
  co_return !write_error_;
}

}  // namespace

// The Connection is destroyed in the inner scope before memory release is asked for, so its large
// input buffer is already freed by then.
asio::awaitable<void> ServeConnection(tcp::socket socket, const RequestServer& serve) {
  bool unusual = false;
  {
    Connection connection(std::move(socket), serve);
    co_await connection.Run();
    unusual = connection.HoldsUnusualInput();
  }
  if (unusual) base::ReleaseFreeMemorySoon();
}

}  // namespace web
