#pragma once
#include <string>
#include <string_view>

namespace pg {

// The bytea hex input form, "\x" and two lower-case hex digits per byte.
std::string ByteaHex(std::string_view bytes);

}  // namespace pg
