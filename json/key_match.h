#pragma once
#include <span>
#include <string_view>

#include "json/field.h"

namespace json {

// The field a decoded object key fills: an exact match first, otherwise the first field
// whose key is equal under Unicode simple case folding. Null when none matches.
const Field* FindField(std::string_view key, std::span<const Field> fields);

}  // namespace json
