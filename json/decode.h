#pragma once
// Fills a record from a JSON body's first value. Only that value is read; text after it
// is ignored.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "json/field.h"

namespace json {

// Top-level null changes nothing; an object fills the fields its keys match (exactly, or
// else regardless of case) in member order, so the last occurrence of a key wins; unknown
// keys and null member values change nothing. Text fields take strings only; integer
// fields take integers written without fraction or exponent, within the signed 64-bit
// range. Returns nothing on success, otherwise why decoding failed; the fields may then be
// partly filled.
std::optional<std::string> DecodeInto(std::string_view json, std::span<const Field> fields);

}  // namespace json
