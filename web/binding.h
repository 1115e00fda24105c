#pragma once
// JSON request binding: the body's first JSON value decoded into a record, then the record's
// declared per-field rules checked.
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "json/field.h"
#include "web/context.h"

namespace web {

enum class BindResult { Ok, Invalid, TooLarge };

// A check of the decoded record: the reason it fails, or nothing.
using Validation = std::function<std::optional<std::string>()>;

// Reads only as much of the body as its first value needs; the first value must end within
// the first 1,048,576 bytes. The request's content type plays no part. On failure the error
// is recorded under the binding kind, the chain is aborted and the status 400 (413 for a
// value past the limit) is recorded; nothing is sent, so the handler's reply carries it.
asio::awaitable<BindResult> BindJSON(Context& c, std::span<const json::Field> fields,
                                     const Validation& validate = {});

}  // namespace web
