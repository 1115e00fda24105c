#pragma once
// Reading one request head from its bytes. Pure: the connection finds where the head ends and
// hands it over; everything the server must decide from the head alone is decided here.
//
// The head is parsed by hand rather than with Beast's parser: Beast 1.81 throws from inside
// its field storage on a long header value, needs CR LF line ends, and reports the version
// cases that must be told apart (505, a version to serve as 1.1, a malformed one) as one error.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "web/request.h"

namespace web {

// The request head may be this long, the terminating empty line included.
inline constexpr std::size_t kMaxHeadBytes = 1'048'576 + 4'096;

enum class BodyFraming { None, Length, Chunked };

struct ParsedHead {
  Request request;
  BodyFraming framing = BodyFraming::None;
  std::uint64_t content_length = 0;
  bool wants_close = false;      // the connection closes after the reply
  // Transfer-Encoding beside Content-Length, or on HTTP/1.0: a proxy in front may have
  // framed the body otherwise, so nothing after this request is read. The reply does not
  // change.
  bool framing_in_doubt = false;
  bool wants_10_keepalive = false;
  bool expect_continue = false;  // "100 Continue" is owed when the body is first read
  bool expect_failed = false;    // an expectation other than 100-continue: 417
};

// A request the server answers itself on the raw connection, then closes.
struct HeadRejection {
  int status = 400;
  std::string reason;  // empty for the plain "400 Bad Request"
};

using HeadResult = std::variant<ParsedHead, HeadRejection>;

// `head` runs from the request line to the empty line that ends the head, inclusive.
HeadResult ParseRequestHead(std::string_view head);

// Finds where a head ends (one past its empty line) while its bytes arrive. A line ends
// with LF, optionally preceded by CR. Each call looks only at the bytes that earlier calls
// have not seen, so a head costs one pass however the reads split it.
class HeadScanner {
 public:
  // `data` runs from the head's first byte to the last byte received so far: what the
  // earlier calls were given, and more.
  std::optional<std::size_t> Find(std::string_view data);

 private:
  std::size_t scanned_ = 0;     // bytes looked at so far
  std::size_t line_start_ = 0;  // where the line being looked at began
};

// Where the head that starts at the beginning of `data` ends, if `data` holds all of it.
std::optional<std::size_t> FindHeadEnd(std::string_view data);

// The raw reply for a rejected head (and the 431 for an oversized one).
std::string RejectionReply(const HeadRejection& rejection);
std::string HeadTooLargeReply();

// Splitting and decoding a request target. Exposed for tests.
struct Target {
  std::string path;       // decoded
  std::string raw_query;
  std::string host;       // from an absolute or authority form
  bool absolute = false;
};
std::optional<Target> ParseTarget(std::string_view method, std::string_view target);

// True when the comma-separated values of every named header hold the token, ignoring case.
bool HeaderHasToken(const RequestHeaders& headers, std::string_view name, std::string_view token);

}  // namespace web
