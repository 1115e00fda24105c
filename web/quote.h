#pragma once
#include <string>
#include <string_view>

namespace web {

// Appends `text` between double quotes, with backslash escapes for '"' and '\', control
// characters (\n, \t, ... or \xNN), each byte that is not valid UTF-8 (\xNN) and characters
// that cannot be printed (\uNNNN, or \UNNNNNNNN above U+FFFF). Printable characters outside
// ASCII stay as they are.
void AppendQuoted(std::string& out, std::string_view text);

// The same escapes without the quotes, for a quoted text assembled from several parts.
void AppendEscaped(std::string& out, std::string_view text);

std::string Quoted(std::string_view text);

}  // namespace web
