/*
 * Decides how a reply is framed and writes its status line and header block. PlanReply turns the
 * status, the request's HEAD, version and close wishes, and the buffered body into a ReplyPlan.
 * BuildReplyHead then copies the chain's headers and adds Connection, Transfer-Encoding, Date and
 * Content-Length from that plan, with HttpDateNow supplying the date text.
 */
#include "web/reply_head.h"

#include <chrono>
#include <ctime>

#include "web/context.h"
#include "web/status_text.h"

namespace web {

ReplyPlan PlanReply(int status, const ReplyRequestInfo& request, bool complete,
                    std::size_t buffered, bool force_close) {
  ReplyPlan plan;
  plan.close = request.wants_close || force_close;
  if (!BodyAllowedForStatus(status)) {
    plan.framing = ReplyFraming::NoBody;
  } else if (request.head) {
    // A HEAD reply announces the length the GET reply would have, when it is known.
    plan.framing = ReplyFraming::NoBody;
    // A HEAD reply whose body is empty or still growing gets no Content-Length at all.
    if (complete && buffered > 0) {
      plan.length_header = true;
      plan.length = buffered;
    }
  } else if (complete) {
    plan.framing = ReplyFraming::Length;
    plan.length_header = true;
    plan.length = buffered;
    plan.send_body = true;
  } else if (!request.http10) {
    plan.framing = ReplyFraming::Chunked;
    plan.send_body = true;
  } else {
    plan.framing = ReplyFraming::UntilClose;
    plan.send_body = true;
    plan.close = true;
  }
  return plan;
}

std::string BuildReplyHead(int status, const ReplyHeaders& headers, const ReplyPlan& plan,
                           bool keep_alive_10, std::string_view date) {
  std::string out;
  out.reserve(256);
  out.append("HTTP/1.1 ");
  out.append(std::to_string(status));
  out.push_back(' ');
  out.append(StatusText(status));
  out.append("\r\n");
  // Each value of a repeated header gets its own line, in the order the chain stored them.
  for (const auto& entry : headers.All()) {
    if (EqualFoldAscii(entry.name, "Connection") || EqualFoldAscii(entry.name, "Content-Length") ||
        EqualFoldAscii(entry.name, "Transfer-Encoding")) {
      continue;  // framing headers are the server's own
    }
    for (const auto& value : entry.values) {
      out.append(entry.name);
      out.append(": ");
      out.append(value);
      out.append("\r\n");
    }
  }
  // A close decision wins over the HTTP/1.0 keep-alive answer.
  if (plan.close) {
    out.append("Connection: close\r\n");
  } else if (keep_alive_10) {
    out.append("Connection: keep-alive\r\n");
  }
  if (plan.framing == ReplyFraming::Chunked) out.append("Transfer-Encoding: chunked\r\n");
  out.append("Date: ");
  out.append(date);
  out.append("\r\n");
  if (plan.length_header) {
    out.append("Content-Length: ");
    out.append(std::to_string(plan.length));
    out.append("\r\n");
  }
  out.append("\r\n");
  return out;
}

std::string_view HttpDateNow() {
  thread_local std::time_t cached_second = -1;
  thread_local char text[32];
  thread_local std::size_t size = 0;
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  // The text is formatted only when the second changes; the returned view points into this
  // thread's buffer, which a later call in a new second overwrites.
  if (now != cached_second) {
    std::tm utc{};
    gmtime_r(&now, &utc);
    size = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    cached_second = now;
  }
  return std::string_view(text, size);
}

}  // namespace web
