/*
 * Reads the request body in 16 KiB pieces into a JSON reader until the reader reports that the
 * first value is complete, too large or broken. It then decodes that value into the given fields
 * and runs the optional validation. Every failure goes through Fail, which records the error,
 * aborts the chain and sets 413 or 400.
 */
#include "web/binding.h"

#include <array>

#include <boost/asio/error.hpp>

#include "json/decode.h"
#include "json/first_value.h"

namespace web {
namespace {

BindResult Fail(Context& c, BindResult result, std::string reason) {
  c.Error(ErrorKind::Bind, std::move(reason));
  c.Abort();
  c.Status(result == BindResult::TooLarge ? 413 : 400);
  return result;
}

}  // namespace

asio::awaitable<BindResult> BindJSON(Context& c, std::span<const json::Field> fields,
                                     const Validation& validate) {
  json::BodyValueReader reader;
  std::array<char, 16 * 1024> chunk;
  json::BodyStatus status = json::BodyStatus::NeedMore;
  while (status == json::BodyStatus::NeedMore) {
    BodyRead read = co_await c.ReadBody(chunk);
    if (read.size > 0) status = reader.Feed(std::string_view(chunk.data(), read.size));
    if (status != json::BodyStatus::NeedMore) break;
    // A final read may carry bytes and eof together; the bytes are fed first, and Finish only runs
    // when they left the reader still needing more.
    if (read.error == boost::asio::error::eof) {
      status = reader.Finish();
    } else if (read.error) {
      co_return Fail(c, BindResult::Invalid, "reading the body: " + read.error.message());
    }
  }
  if (status == json::BodyStatus::TooLarge) {
    co_return Fail(c, BindResult::TooLarge, "the body's first JSON value exceeds 1048576 bytes");
  }
  if (status != json::BodyStatus::Complete) {
    co_return Fail(c, BindResult::Invalid, "the body holds no complete JSON value");
  }
  if (auto error = json::DecodeInto(reader.value(), fields)) {
    co_return Fail(c, BindResult::Invalid, *error);
  }
  if (validate) {
    if (auto error = validate()) co_return Fail(c, BindResult::Invalid, *error);
  }
  co_return BindResult::Ok;
}

}  // namespace web
