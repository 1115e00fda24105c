#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace json {

// Appends the text of the JSON string literal whose opening quote is at json[quote] and
// returns the offset just past its closing quote. The literal must be well-formed (the
// scanner has checked it). Escapes are resolved and surrogate pairs combined; an unpaired
// surrogate escape and each byte that is not part of valid UTF-8 become U+FFFD.
std::size_t DecodeString(std::string_view json, std::size_t quote, std::string& out);

// The offset just past the closing quote of the well-formed literal opening at json[quote].
std::size_t SkipString(std::string_view json, std::size_t quote);

}  // namespace json
