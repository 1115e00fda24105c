#pragma once
// Date and time values as the server writes them under DateStyle ISO, turned into RFC 3339.
// A text that does not have the expected shape is returned unchanged.
#include <string>
#include <string_view>

namespace pg {

std::string DateText(std::string_view text);         // date
std::string TimestampText(std::string_view text);    // timestamp, with or without time zone
std::string TimeOfDayText(std::string_view text);    // time, with or without time zone

}  // namespace pg
