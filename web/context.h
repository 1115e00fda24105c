#pragma once
// The request context that every middleware and handler receives.
#include <climits>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "web/body.h"
#include "web/reply_writer.h"
#include "web/request.h"

namespace web {

namespace asio = boost::asio;

class Context;

// Middleware and handlers share one form: a coroutine over the context.
using Handler = std::function<asio::awaitable<void>(Context&)>;
using Chain = std::vector<Handler>;

// Kinds of the errors recorded on a request. The request log prints the private kind only.
enum class ErrorKind { Private, Bind, Public };

struct RecordedError {
  ErrorKind kind;
  std::string text;
  std::optional<std::string> meta;
};

class Context {
 public:
  Context(const Request& request, ReplyWriter& reply, BodyReader& body, const Chain& chain);
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // --- The request -------------------------------------------------------------------
  const Request& Req() const { return request_; }
  const std::string& Method() const { return request_.method; }
  const std::string& Path() const { return request_.path; }  // decoded, no query
  const std::string& RawQuery() const { return request_.raw_query; }
  const std::string& Host() const { return request_.host; }
  const std::string& ClientIP() const { return request_.client_ip; }
  // The first value of a request header.
  std::optional<std::string_view> Header(std::string_view name) const {
    return request_.headers.Get(name);
  }
  asio::awaitable<BodyRead> ReadBody(std::span<char> into) { return body_.ReadSome(into); }

  // --- The chain ---------------------------------------------------------------------
  // Runs the following entries in order and returns when they have finished.
  asio::awaitable<void> Next();
  // No further entry runs; entries already running finish their own work.
  void Abort() { index_ = kAborted; }
  bool IsAborted() const { return index_ >= kAborted; }
  // Records the status, hands it over at once with the headers set so far, and aborts.
  void AbortWithStatus(int code);

  // --- The reply ---------------------------------------------------------------------
  // Records a status. Once a status has been handed over it stays; a different one is
  // refused with a debug warning.
  void Status(int code);
  int StatusCode() const { return reply_.Status(); }
  bool Written() const { return reply_.Written(); }
  void WriteHeaderNow() { reply_.WriteHeaderNow(); }
  // Replaces any earlier value of the name.
  void SetHeader(std::string_view name, std::string value) { reply_.Headers().Set(name, std::move(value)); }
  void SetHeader(std::string_view name, std::vector<std::string> values) {
    reply_.Headers().Set(name, std::move(values));
  }
  ReplyHeaders& ReplyHeadersRef() { return reply_.Headers(); }
  ReplyWriter& Writer() { return reply_; }
  // Replies with a status and an encoded JSON body (read until the call returns): content type
  // "application/json; charset=utf-8" unless one is set, the body in one write. A failed
  // write is recorded as a private error and aborts the chain.
  asio::awaitable<void> JSON(int code, std::string_view body);

  // --- Errors ------------------------------------------------------------------------
  void Error(ErrorKind kind, std::string text, std::optional<std::string> meta = std::nullopt);
  const std::vector<RecordedError>& Errors() const { return errors_; }

 private:
  static constexpr int kAborted = INT_MAX / 2;

  const Request& request_;
  ReplyWriter& reply_;
  BodyReader& body_;
  const Chain& chain_;
  int index_ = -1;
  std::vector<RecordedError> errors_;
};

// Statuses that may carry a body (not 1xx, 204 or 304).
bool BodyAllowedForStatus(int code);

}  // namespace web
