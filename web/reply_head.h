#pragma once
// How a reply goes on the wire, decided from the request and what the chain wrote. Pure.
#include <cstdint>
#include <string>
#include <string_view>

#include "web/headers.h"

namespace web {

// A reply body of up to this many bytes is held back so that it goes out with its length.
inline constexpr std::size_t kReplyBufferBytes = 2048;

struct ReplyRequestInfo {
  bool head = false;              // a HEAD request: headers only
  bool http10 = false;            // the client speaks HTTP/1.0: no chunked coding
  bool wants_close = false;
  bool wants_10_keepalive = false;
};

enum class ReplyFraming { NoBody, Length, Chunked, UntilClose };

struct ReplyPlan {
  ReplyFraming framing = ReplyFraming::NoBody;
  bool length_header = false;     // send "Content-Length"
  std::uint64_t length = 0;
  bool close = false;             // close the connection after the reply
  bool send_body = false;         // body bytes go on the wire (not for HEAD)
};

// `complete`: the chain has returned, so `buffered` is the whole body.
ReplyPlan PlanReply(int status, const ReplyRequestInfo& request, bool complete,
                    std::size_t buffered, bool force_close);

// Status line and header block, ending with the empty line.
std::string BuildReplyHead(int status, const ReplyHeaders& headers, const ReplyPlan& plan,
                           bool keep_alive_10, std::string_view date);

// "Mon, 02 Jan 2006 15:04:05 GMT" for the current second.
std::string_view HttpDateNow();

}  // namespace web
