/*
 * Drives the handler chain and applies status changes, JSON replies and recorded errors to the
 * reply writer shared by every entry.
 */
#include "web/context.h"

#include <fmt/format.h>

#include "web/mode.h"

namespace web {

Context::Context(const Request& request, ReplyWriter& reply, BodyReader& body, const Chain& chain)
    : request_(request), reply_(reply), body_(body), chain_(chain) {}

// index_ is shared with every nested Next. An entry that calls Next itself runs the rest of the
// chain, so when it returns index_ is past the end and the outer loop stops. Abort sets index_ so
// high that every loop ends.
asio::awaitable<void> Context::Next() {
  ++index_;
  while (index_ < static_cast<int>(chain_.size())) {
    co_await chain_[static_cast<std::size_t>(index_)](*this);
    ++index_;
  }
}

void Context::AbortWithStatus(int code) {
  Status(code);
  reply_.WriteHeaderNow();
  Abort();
}

void Context::Status(int code) {
  // A non-positive code, or the code already set, does nothing and so never triggers the warning.
  if (code <= 0 || code == reply_.Status()) return;
  if (reply_.Written()) {
    DebugPrint(fmt::format("[WARNING] Headers were already written. Wanted to override status code {} with {}",
                           reply_.Status(), code));
    return;
  }
  reply_.SetStatus(code);
}

asio::awaitable<void> Context::JSON(int code, std::string_view body) {
  Status(code);
  if (!reply_.Headers().Has("Content-Type")) {
    reply_.Headers().Set("Content-Type", "application/json; charset=utf-8");
  }
  if (!BodyAllowedForStatus(code)) {
    reply_.WriteHeaderNow();
    co_return;
  }
  // The body is written only for statuses that allow one; for the others the head is just marked
  // as handed over.
  if (auto ec = co_await reply_.Write(body)) {
    Error(ErrorKind::Private, ec.message());
    Abort();
  }
}

void Context::Error(ErrorKind kind, std::string text, std::optional<std::string> meta) {
  errors_.push_back({kind, std::move(text), std::move(meta)});
}

bool BodyAllowedForStatus(int code) {
  if (code >= 100 && code <= 199) return false;
  return code != 204 && code != 304;
}

}  // namespace web
